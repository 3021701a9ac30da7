// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/TBitmap.h"
#include "imaging/HalftoneStretch.h"
#include "imaging/StretchKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Colour = std::array<int, 3>; // blue, green, red

// Splits the colour that Pixel returns into Colour order, taking the low byte as blue.
Colour colourAt(const TBitmap &b, int x, int y)
{
    const TColor c = b.Pixel(x, y);
    return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
}

void setColour(TBitmap &b, int x, int y, const Colour &c)
{
    // Writes the first three bytes of a 24- or 32-bit pixel and leaves a 32-bit pixel's fourth
    // byte as it was; other formats are not handled.
    const int step = b.GetPixelFormat() == PixelFormat::pf32bit ? 4 : 3;
    std::uint8_t *pixel = b.ScanLine(y) + x * step;
    for (int i = 0; i < 3; ++i)
        pixel[i] = static_cast<std::uint8_t>(c[static_cast<std::size_t>(i)]);
}

TBitmap randomImage(int width, int height, PixelFormat format, unsigned seed)
{
    std::mt19937 random(seed);
    TBitmap b(width, height, format);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = b.ScanLine(y);
        // Every one of the RowBytes bytes gets a random value, fourth bytes included; in indexed
        // formats these bytes become random palette indices.
        for (int i = 0; i < b.RowBytes(); ++i)
            row[i] = static_cast<std::uint8_t>(random());
    }
    return b;
}

TBitmap filled(int width, int height, PixelFormat format, const Colour &c)
{
    TBitmap b(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            setColour(b, x, y, c);
    return b;
}

// Stretches with the vector loops and with the plain ones; both do exact arithmetic, so they
// must agree to the byte.
TBitmap stretched(
    const TBitmap &source, int width, int height, PixelFormat format = PixelFormat::pf24bit)
{
    TBitmap best(width, height, format);
    TBitmap plain(width, height, format);
    imaging::HalftoneStretchWith(source, best, imaging::StretchKernels::Best);
    imaging::HalftoneStretchWith(source, plain, imaging::StretchKernels::Plain);
    for (int y = 0; y < height; ++y) {
        // as_const selects the const overload of Row for reading.
        const auto a = std::as_const(best).Row(y);
        const auto b = std::as_const(plain).Row(y);
        // A mismatch is reported for each row, and the vector result is returned either way.
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "row " << y;
    }
    return best;
}

// One axis of the obviously correct stretch: for every destination index, the first source
// index it takes and the real weights from there on.
struct ReferenceSpan {
    // first is the lowest source index with a weight, and weights[j] belongs to source index first
    // + j.
    int first = 0;
    std::vector<double> weights;
};

// For a reduction, each destination pixel averages the source area it covers. For 3 into 2 the
// scale is 1.5, so pixel 0 takes weights 2/3 and 1/3 from sources 0 and 1, and pixel 1 takes 1/3
// and 2/3 from sources 1 and 2. Equal sizes also take this branch, with scale 1 and a single
// weight of 1.
std::vector<ReferenceSpan> referenceWeights(int source, int dest)
{
    std::vector<ReferenceSpan> spans(static_cast<std::size_t>(dest));
    const double scale = double(source) / dest;
    for (int i = 0; i < dest; ++i) {
        ReferenceSpan &span = spans[static_cast<std::size_t>(i)];
        if (dest <= source) {
            // The area from i × scale to (i + 1) × scale, each source pixel by its overlap.
            const double start = i * scale;
            const double end = (i + 1) * scale;
            span.first = int(start);
            for (int j = span.first; j < source && j < end; ++j) {
                const double overlap = std::min(end, j + 1.0) - std::max(start, double(j));
                // Dividing each overlap by scale makes the weights of one span sum to 1.
                span.weights.push_back(std::max(0.0, overlap) / scale);
            }
        } else {
            // Linear between the two nearest source centres, the edge pixels repeated outwards.
            const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, source - 1.0);
            span.first = std::min(int(centre), source - 1);
            const double fraction = centre - span.first;
            span.weights = {1 - fraction, fraction};
            // At the last source pixel, the second weight (here 0) is dropped, so no pixel past
            // the edge is read.
            if (span.first == source - 1)
                span.weights.pop_back();
        }
    }
    return spans;
}

// The reference value of every destination channel, before rounding.
std::vector<double> referenceStretch(const TBitmap &source, int width, int height)
{
    // The horizontal and vertical weights are computed once each and reused for every line and
    // column.
    const auto columns = referenceWeights(source.Width(), width);
    const auto lines = referenceWeights(source.Height(), height);
    const auto across = static_cast<std::size_t>(width) * 3;
    // Columns are resampled first into rows, with width × 3 values per source line. Then lines
    // combine whole rows of that buffer into the result, which is laid out the same way.
    std::vector<double> rows(across * static_cast<std::size_t>(source.Height()));
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < width; ++x) {
            const ReferenceSpan &span = columns[static_cast<std::size_t>(x)];
            for (std::size_t j = 0; j < span.weights.size(); ++j) {
                const Colour c = colourAt(source, span.first + int(j), y);
                for (int k = 0; k < 3; ++k)
                    rows[static_cast<std::size_t>(y) * across + static_cast<std::size_t>(x * 3 + k)]
                        += span.weights[j] * c[static_cast<std::size_t>(k)];
            }
        }
    std::vector<double> result(across * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const ReferenceSpan &span = lines[static_cast<std::size_t>(y)];
        for (std::size_t j = 0; j < span.weights.size(); ++j)
            for (std::size_t i = 0; i < across; ++i)
                result[static_cast<std::size_t>(y) * across + i] += span.weights[j]
                    * rows[(static_cast<std::size_t>(span.first) + j) * across + i];
    }
    return result;
}

} // namespace

TEST(HalftoneStretch, ConstantImageStaysConstantAtEverySize)
{
    const Colour colour = {17, 200, 99};
    // The cases cover one-pixel images, reductions, enlargements, and one axis reduced while the
    // other is enlarged.
    const std::array<int, 4> sizes[]
        = {{1, 1, 1, 1}, {1, 1, 13, 7}, {5, 3, 1, 1}, {40, 30, 7, 5}, {7, 5, 40, 30},
            {40, 5, 7, 30}, {3, 40, 30, 7}, {97, 61, 96, 60}, {96, 60, 97, 61}, {250, 3, 2, 250}};
    for (const PixelFormat format : {PixelFormat::pf24bit, PixelFormat::pf32bit}) {
        for (const auto &[sw, sh, dw, dh] : sizes) {
            SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " to " + std::to_string(dw)
                + "x" + std::to_string(dh));
            // Only the source format varies here; the destination is 24-bit by default.
            const TBitmap out = stretched(filled(sw, sh, format, colour), dw, dh);
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    ASSERT_EQ(colourAt(out, x, y), colour) << x << "," << y;
        }
    }
}

TEST(HalftoneStretch, ReductionsGiveTheRoundedMeanOfTheCoveredArea)
{
    // A checkerboard of two colours: the mean, halves rounded up.
    TBitmap checker(2, 2, PixelFormat::pf32bit);
    setColour(checker, 0, 0, {10, 20, 30});
    setColour(checker, 1, 1, {10, 20, 30});
    setColour(checker, 1, 0, {21, 40, 61});
    setColour(checker, 0, 1, {21, 40, 61});
    // (10 + 21) / 2 = 15.5 and (30 + 61) / 2 = 45.5 both round up, giving 16 and 46.
    EXPECT_EQ(colourAt(stretched(checker, 1, 1), 0, 0), (Colour {16, 30, 46}));

    // Three pixels into two: each destination pixel takes one whole pixel and half the middle
    // one, (2a + b) / 3 and (b + 2c) / 3; the green channel shows rounding, not truncation.
    TBitmap row(3, 1, PixelFormat::pf24bit);
    setColour(row, 0, 0, {10, 100, 0});
    setColour(row, 1, 0, {101, 1, 3});
    setColour(row, 2, 0, {200, 2, 0});
    const TBitmap two = stretched(row, 2, 1);
    EXPECT_EQ(colourAt(two, 0, 0), (Colour {40, 67, 1}));
    // For the second pixel, green is (1 + 2 × 2) / 3 = 5/3, which rounds to 2 where truncation
    // would give 1; blue is (101 + 2 × 200) / 3 = 167.
    EXPECT_EQ(colourAt(two, 1, 0), (Colour {167, 2, 1}));
}

TEST(HalftoneStretch, WholeFactorReductionGivesTheBlockMeans)
{
    // Each case takes its seed from its size, so it gets its own image.
    const std::array<int, 4> cases[]
        = {{12, 6, 4, 2}, {12, 12, 2, 2}, {8, 9, 4, 3}, {30, 10, 1, 1}};
    for (const auto &[sw, sh, dw, dh] : cases) {
        SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh));
        const TBitmap source = randomImage(sw, sh, PixelFormat::pf32bit, unsigned(sw * 31 + sh));
        const TBitmap out = stretched(source, dw, dh);
        // Each destination pixel covers a whole bw × bh block, for example 2 × 3 when 8 × 9
        // becomes 4 × 3.
        const int bw = sw / dw;
        const int bh = sh / dh;
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                Colour sum = {0, 0, 0};
                for (int j = 0; j < bh; ++j)
                    for (int i = 0; i < bw; ++i) {
                        const Colour c = colourAt(source, x * bw + i, y * bh + j);
                        for (int k = 0; k < 3; ++k)
                            sum[k] += c[k];
                    }
                const int n = bw * bh;
                // Adding n / 2 before the integer division gives the nearest integer.
                const Colour mean
                    = {(sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n};
                // Blocks of an even pixel count have real halves: they round up.
                EXPECT_EQ(colourAt(out, x, y), mean) << x << "," << y;
            }
    }
}

TEST(HalftoneStretch, MeansExactlyHalfWayRoundUp)
{
    // Half the pixels of each block one level, half another an odd step away: every mean ends in
    // exactly one half, and rounds up, whatever the divisor.
    for (int blockWidth = 1; blockWidth <= 14; ++blockWidth) {
        for (const int blockHeight : {2, 3, 6}) {
            const int n = blockWidth * blockHeight;
            // An odd pixel count cannot split into two equal halves, so those block shapes are
            // skipped.
            if (n % 2 != 0)
                continue;
            SCOPED_TRACE(std::to_string(blockWidth) + "x" + std::to_string(blockHeight));
            TBitmap source(blockWidth * 3, blockHeight, PixelFormat::pf24bit);
            std::vector<Colour> expected;
            for (int block = 0; block < 3; ++block) {
                const Colour low = {block * 40, 100 + block, 254 - block * 77};
                for (int i = 0; i < n; ++i) {
                    // The odd-numbered pixels, n / 2 of them, are high; pixel i of a block sits at
                    // column i mod blockWidth and row i div blockWidth.
                    const bool high = i % 2 == 1;
                    const Colour c = {low[0] + (high ? 1 + 2 * block : 0), low[1] + (high ? 3 : 0),
                        low[2] + (high ? 1 : 0)};
                    setColour(source, block * blockWidth + i % blockWidth, i / blockWidth, c);
                }
                // The offsets 1 + 2 × block, 3 and 1 are all odd, so each mean is low plus an odd
                // offset over 2. Rounding up then gives low + 1 + block, low + 2 and low + 1.
                expected.push_back({low[0] + 1 + block, low[1] + 2, low[2] + 1});
            }
            // The three blocks sit side by side, and each is reduced to one destination pixel.
            const TBitmap out = stretched(source, 3, 1);
            for (int block = 0; block < 3; ++block)
                EXPECT_EQ(colourAt(out, block, 0), expected[static_cast<std::size_t>(block)])
                    << block;
        }
    }
}

TEST(HalftoneStretch, MeansAHairFromOneHalfRoundTheRightWay)
{
    // Images reduced to one pixel whose mean is level + high / count: exactly or almost half way,
    // where a quotient taken in floating point alone lands on the wrong side.
    struct Case {
        int width, height, level, high;
        int expected;
    };
    // 2 × 41 = 82 pixels with 41 high gives a mean of exactly level + 0.5. 187 × 175 = 32725
    // pixels with 16362 or 16363 high lands just under or just over the half.
    const Case cases[] = {
        {2, 41, 3, 41, 4},           // 3.5
        {2, 41, 6, 41, 7},           // 6.5
        {187, 175, 128, 16362, 128}, // 128.499985
        {187, 175, 131, 16362, 131}, // 131.499985
        {187, 175, 128, 16363, 129}, // 128.500015
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " level "
            + std::to_string(c.level) + " high " + std::to_string(c.high));
        TBitmap source
            = filled(c.width, c.height, PixelFormat::pf32bit, {c.level, c.level, c.level});
        for (int i = 0; i < c.high; ++i)
            setColour(source, i % c.width, i / c.width, {c.level + 1, c.level + 1, c.level + 1});
        EXPECT_EQ(
            colourAt(stretched(source, 1, 1), 0, 0), (Colour {c.expected, c.expected, c.expected}));
    }
}

TEST(HalftoneStretch, IdentitySizeCopiesThePixels)
{
    const TBitmap source24 = randomImage(37, 23, PixelFormat::pf24bit, 7);
    const TBitmap copy = stretched(source24, 37, 23);
    for (int y = 0; y < 23; ++y) {
        const auto a = source24.Row(y);
        const auto b = copy.Row(y);
        // Only the 37 × 3 pixel bytes of each row are compared; anything beyond them in a row is
        // ignored.
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + 37 * 3, b.begin())) << "row " << y;
    }

    // Into 32 bits: the colours are kept and the fourth byte is 0 whatever the source held.
    const TBitmap source32 = randomImage(9, 4, PixelFormat::pf32bit, 8);
    const TBitmap wide = stretched(source32, 9, 4, PixelFormat::pf32bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(wide.Pixel(x, y), source32.Pixel(x, y));
            EXPECT_EQ(wide.ScanLine(y)[x * 4 + 3], 0);
        }
}

TEST(HalftoneStretch, EnlargementKeepsTheCornerPixels)
{
    for (const auto &[dw, dh] : {std::pair {17, 11}, std::pair {4, 3}, std::pair {300, 2}}) {
        const TBitmap source = randomImage(3, 2, PixelFormat::pf24bit, 11);
        const TBitmap out = stretched(source, dw, dh);
        EXPECT_EQ(colourAt(out, 0, 0), colourAt(source, 0, 0));
        EXPECT_EQ(colourAt(out, dw - 1, 0), colourAt(source, 2, 0));
        EXPECT_EQ(colourAt(out, 0, dh - 1), colourAt(source, 0, 1));
        EXPECT_EQ(colourAt(out, dw - 1, dh - 1), colourAt(source, 2, 1));
    }
    // Between two centres the value is interpolated: 0 and 200 four times enlarged.
    TBitmap pair(2, 1, PixelFormat::pf24bit);
    setColour(pair, 0, 0, {0, 0, 0});
    setColour(pair, 1, 0, {200, 200, 200});
    // Pixel 2 has its centre at 0.125, so 0.875 × 0 + 0.125 × 200 = 25; pixels 0, 1, 6 and 7 clamp
    // to the edge colours.
    const TBitmap out = stretched(pair, 8, 1);
    // Centres of destination pixels 0..7 sit at source x = -0.375, -0.125, 0.125 ... 1.375.
    const int expected[] = {0, 0, 25, 75, 125, 175, 200, 200};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(colourAt(out, x, 0)[1], expected[x]) << x;
}

TEST(HalftoneStretch, IndexedSourcesAreReadThroughTheirColourTable)
{
    // Two pixels of a 1-bit image whose table holds red and blue: their mean.
    TBitmap bits(2, 1, PixelFormat::pf1bit);
    const ColorEntry table[] = {{0, 0, 255, 0}, {255, 0, 0, 0}};
    bits.SetColorTable(table);
    bits.ScanLine(0)[0] = 0x40; // pixel 0 index 0, pixel 1 index 1
    // 127.5 in red and in blue rounds up to 128.
    EXPECT_EQ(colourAt(stretched(bits, 1, 1), 0, 0), (Colour {128, 0, 128}));

    // Each indexed depth, with a scrambled table, stretched as the same image in 24 bits is.
    for (const PixelFormat format :
        {PixelFormat::pf1bit, PixelFormat::pf4bit, PixelFormat::pf8bit}) {
        SCOPED_TRACE(BitsPerPixel(format));
        TBitmap indexed = randomImage(29, 13, format, 3);
        // The scrambled table is as long as the format's own, so each random index maps to an
        // arbitrary colour.
        std::vector<ColorEntry> colours(indexed.ColorTable().size());
        std::mt19937 random(5);
        for (ColorEntry &entry : colours)
            entry = {std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), 0};
        indexed.SetColorTable(colours);
        TBitmap trueColour = indexed;
        // Converting a copy to 24 bits reads the same pixels through the table, giving the image
        // that the indexed stretch must match exactly.
        trueColour.SetPixelFormat(PixelFormat::pf24bit);
        // The same size, a reduction and an enlargement are each checked.
        for (const auto &[dw, dh] : {std::pair {29, 13}, std::pair {11, 5}, std::pair {40, 20}}) {
            const TBitmap a = stretched(indexed, dw, dh);
            const TBitmap b = stretched(trueColour, dw, dh);
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y))
                        << dw << "x" << dh << " " << x << "," << y;
        }
    }
}

TEST(HalftoneStretch, MatchesTheAreaAverageOfARealNumberReference)
{
    struct Case {
        int sw, sh, dw, dh;
        PixelFormat format;
    };
    const Case cases[] = {
        {1237, 911, 401, 295, PixelFormat::pf32bit},
        {1237, 911, 77, 57, PixelFormat::pf24bit},
        {13, 7, 5, 3, PixelFormat::pf24bit},
        {5, 3, 13, 7, PixelFormat::pf32bit},
        {31, 3, 7, 17, PixelFormat::pf24bit},
        {3, 31, 17, 7, PixelFormat::pf32bit},
        {1, 9, 1, 4, PixelFormat::pf24bit},
        {101, 1, 3, 1, PixelFormat::pf32bit},
        {211, 97, 210, 96, PixelFormat::pf24bit},
        {7, 7, 6, 8, PixelFormat::pf32bit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to "
            + std::to_string(c.dw) + "x" + std::to_string(c.dh));
        // A fixed seed for each case keeps the random source the same on every run.
        const TBitmap source = randomImage(c.sw, c.sh, c.format, unsigned(c.sw + c.dw));
        const std::vector<double> reference = referenceStretch(source, c.dw, c.dh);
        for (const PixelFormat destFormat : {PixelFormat::pf24bit, PixelFormat::pf32bit}) {
            const TBitmap out = stretched(source, c.dw, c.dh, destFormat);
            int largest = 0;
            int inexact = 0;
            for (int y = 0; y < c.dh; ++y)
                for (int x = 0; x < c.dw; ++x) {
                    const Colour got = colourAt(out, x, y);
                    for (int k = 0; k < 3; ++k) {
                        const double want
                            = reference[(static_cast<std::size_t>(y) * c.dw + x) * 3 + k];
                        // The reference is rounded half up, and each channel may differ from it by
                        // at most 1.
                        const int difference = std::abs(got[k] - int(std::floor(want + 0.5)));
                        largest = std::max(largest, difference);
                        // Away from a half the rounding has only one answer.
                        const double fraction = want - std::floor(want);
                        // A reference within 1e-6 of a half may sit on either side of it in
                        // floating point, so a difference of 1 is tolerated only there.
                        if (difference != 0 && std::abs(fraction - 0.5) > 1e-6)
                            ++inexact;
                    }
                    if (destFormat == PixelFormat::pf32bit) {
                        ASSERT_EQ(out.ScanLine(y)[x * 4 + 3], 0);
                    }
                }
            EXPECT_LE(largest, 1);
            EXPECT_EQ(inexact, 0);
        }
    }
}

TEST(HalftoneStretch, ExtremeReductionAveragesEveryPixel)
{
    // Over a million pixels into one: the mean of a repeating pattern of known mean.
    const int length = (1 << 20) + 7;
    for (const bool tall : {true, false}) {
        SCOPED_TRACE(tall ? "tall" : "wide");
        // Both a one-pixel-wide column and a one-pixel-high row are reduced, so each axis carries
        // the long reduction once.
        TBitmap strip(tall ? 1 : length, tall ? length : 1, PixelFormat::pf32bit);
        long long sum = 0;
        for (int i = 0; i < length; ++i) {
            // Bright, so that unweighted 16-bit row sums would overflow if they ran too long.
            const auto level = static_cast<std::uint8_t>(255 - (i % 5) * 5);
            std::uint8_t *pixel = tall ? strip.ScanLine(i) : strip.ScanLine(0) + 4 * i;
            pixel[0] = pixel[1] = pixel[2] = level;
            sum += level;
        }
        // mean is the exact average of one channel, since all three hold the same level.
        const double mean = double(sum) / length;
        const TBitmap out = stretched(strip, 1, 1);
        // The long axis goes through an intermediate image, which may add one rounding.
        EXPECT_NEAR(colourAt(out, 0, 0)[0], mean, 1.0);
        EXPECT_NEAR(colourAt(out, 0, 0)[2], mean, 1.0);
    }
}

TEST(HalftoneStretch, EmptyOrIndexedDestinationIsLeftAlone)
{
    const TBitmap image = randomImage(6, 4, PixelFormat::pf24bit, 1);
    const TBitmap untouched = randomImage(5, 5, PixelFormat::pf24bit, 2);
    const TBitmap sources[]
        = {TBitmap(), TBitmap(6, 0, PixelFormat::pf24bit), TBitmap(0, 4, PixelFormat::pf32bit)};
    for (const TBitmap &source : sources) {
        TBitmap dest = untouched;
        HalftoneStretch(source, dest);
        // With an empty source, dest still shares pixels with untouched, so nothing was written or
        // reallocated.
        EXPECT_TRUE(dest.SharesPixelsWith(untouched)) << "dest was written";
        EXPECT_EQ(dest.Width(), 5);
    }
    TBitmap empty(7, 0, PixelFormat::pf24bit);
    // An empty destination keeps its 7 × 0 size.
    HalftoneStretch(image, empty);
    EXPECT_EQ(empty.Width(), 7);
    EXPECT_EQ(empty.Height(), 0);

    TBitmap indexed = randomImage(3, 3, PixelFormat::pf8bit, 4);
    const TBitmap before = indexed;
    HalftoneStretch(image, indexed);
    // An 8-bit destination is not stretched into: it still shares before's pixels.
    EXPECT_TRUE(indexed.SharesPixelsWith(before));
}

TEST(HalftoneStretch, SourceSharedWithDestStaysIntact)
{
    const TBitmap original = randomImage(20, 10, PixelFormat::pf24bit, 9);
    // The image is stretched into itself, and into a copy sharing the source's pixels, both at the
    // same size. Both must give back the original pixels, so the source cannot be overwritten
    // while it is being read.
    TBitmap image = original;
    HalftoneStretch(image, image);
    TBitmap shared = original;
    HalftoneStretch(original, shared);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(image.Pixel(x, y), original.Pixel(x, y));
            ASSERT_EQ(shared.Pixel(x, y), original.Pixel(x, y));
        }
}
