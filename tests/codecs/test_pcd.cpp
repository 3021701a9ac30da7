// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/pcd.h"
#include "codectest/CodecTest.h"

#include <cmath>
#include <functional>
#include <span>
#include <utility>

using namespace codectest;

namespace {

constexpr std::size_t orientationOffset = 0x0E02;
constexpr std::size_t baseImageEnd = 0x30000 + 768 * 512 * 3 / 2;

// ImageMagick's decoding brought to the display conversion used here. ImageMagick maps PhotoYCC's
// whole extended range (up to 346, 1.3584 times reference white) onto 0..255, so reference
// white shows as 189; Kodak's display conversion shows it as 255 and clips what is brighter.
Picture expectedPpm(const std::string &relative)
{
    Picture expected = reference(relative);
    for (TColor &pixel : expected.pixels) {
        TColor scaled = 0;
        for (int shift : {0, 8, 16}) {
            const double component
                = std::round(static_cast<double>((pixel >> shift) & 0xFF) * 1.3584);
            scaled |= static_cast<TColor>(std::min(component, 255.0)) << shift;
        }
        pixel = scaled;
    }
    return expected;
}

// Peak signal to noise ratio over all components, in decibels.
double psnr(const TBitmap &image, const Picture &expected)
{
    EXPECT_EQ(image.Width(), expected.width);
    EXPECT_EQ(image.Height(), expected.height);
    double squares = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const TColor got = image.Pixel(x, y);
            const TColor want = expected.at(x, y);
            for (int shift : {0, 8, 16}) {
                const double difference = static_cast<double>((got >> shift) & 0xFF)
                    - static_cast<double>((want >> shift) & 0xFF);
                squares += difference * difference;
            }
        }
    }
    const double mean = squares / (3.0 * expected.width * expected.height);
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

Bytes turned(Bytes bytes, int orientation)
{
    bytes[orientationOffset]
        = static_cast<std::uint8_t>((bytes[orientationOffset] & ~3) | orientation);
    return bytes;
}

} // namespace

TEST(Pcd, DecodesTheBaseImageCloseToImageMagick)
{
    // ImageMagick upsamples the chroma planes its own way and converts through its own tables,
    // so the two decodings agree closely, not exactly.
    const Bytes pcd = fixture("pcd/blocks.pcd.gz");
    const auto decoded = codecs::decodePcd(pcd);
    ASSERT_EQ(decoded.failure, "");
    EXPECT_EQ(decoded.image.GetPixelFormat(), PixelFormat::pf24bit);
    EXPECT_GT(psnr(decoded.image, expectedPpm("pcd/expected/blocks.ppm.gz")), 45.0);

    const auto sideways = codecs::decodePcd(turned(pcd, 1));
    ASSERT_EQ(sideways.failure, "");
    EXPECT_GT(psnr(sideways.image, expectedPpm("pcd/expected/blocks-turned.ppm.gz")), 45.0);
}

TEST(Pcd, TurnsTheImageUprightAsItsOrientationSays)
{
    // 1: a quarter turn counter-clockwise (as ImageMagick does), 2: a half turn, 3: a quarter
    // turn clockwise; (x, y) of the stored 768 × 512 image lands at the places below.
    const Bytes pcd = fixture("pcd/blocks.pcd.gz");
    const TBitmap stored = codecs::decodePcd(pcd).image;
    ASSERT_EQ(stored.Width(), 768);
    const TBitmap once = codecs::decodePcd(turned(pcd, 1)).image;
    const TBitmap twice = codecs::decodePcd(turned(pcd, 2)).image;
    const TBitmap thrice = codecs::decodePcd(turned(pcd, 3)).image;
    ASSERT_EQ(once.Width(), 512);
    ASSERT_EQ(once.Height(), 768);
    ASSERT_EQ(twice.Width(), 768);
    ASSERT_EQ(thrice.Width(), 512);
    for (int y = 0; y < 512; y += 7) {
        for (int x = 0; x < 768; x += 5) {
            const TColor pixel = stored.Pixel(x, y);
            ASSERT_EQ(once.Pixel(y, 767 - x), pixel) << x << ", " << y;
            ASSERT_EQ(twice.Pixel(767 - x, 511 - y), pixel) << x << ", " << y;
            ASSERT_EQ(thrice.Pixel(511 - y, x), pixel) << x << ", " << y;
        }
    }
}

TEST(Pcd, RefusesFilesWithoutTheBaseImage)
{
    const Bytes pcd = fixture("pcd/blocks.pcd.gz");
    ASSERT_EQ(pcd.size(), baseImageEnd);
    const std::pair<Bytes, std::string_view> cases[] = {
        {Bytes(), "truncated image"},
        {Bytes(pcd.begin(), pcd.end() - 1), "truncated image"},
        {cut(pcd, 0x30000), "truncated image"},
        {patched(pcd, 0x800, {'P', 'C', 'D', '_', 'O', 'P', 'A'}), "not a Photo CD image"},
    };
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodePcd(bytes), failure));
    }
}

TEST(Pcd, MutatedHeadersNeverCrash)
{
    // Only the signature and the orientation steer the decoder; the planes' bytes are colours.
    // Every length short of the base image's end is refused by one comparison, so the cuts are
    // spread out (the file is 768 KiB).
    const Bytes pcd = fixture("pcd/blocks.pcd.gz");
    mutationSweep(pcd, codecs::decodePcd, {0x800, 0x807, 4099, {}});
    mutationSweep(pcd, codecs::decodePcd, {orientationOffset, orientationOffset, 4099, {}});
}

TEST(Pcd, StoredImagesOfAnyEvenSizeTurnLikeTheBaseImage)
{
    constexpr int width = 6;
    constexpr int height = 4;
    Bytes planes(codecs::pcdPlanesBytes(width, height));
    for (std::size_t i = 0; i < planes.size(); ++i)
        planes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const codecs::Decoded upright = codecs::decodePcdPlanes(planes, width, height, 0);
    ASSERT_EQ(upright.failure, "");
    ASSERT_EQ(upright.image.Width(), width);
    ASSERT_EQ(upright.image.Height(), height);
    // Where each turn puts (x, y) of the stored image.
    const std::function<std::pair<int, int>(int, int)> places[] = {
        [](int x, int y) {
            return std::pair {y, width - 1 - x};
        },
        [](int x, int y) {
            return std::pair {width - 1 - x, height - 1 - y};
        },
        [](int x, int y) {
            return std::pair {height - 1 - y, x};
        },
    };
    for (int turns = 1; turns <= 3; ++turns) {
        SCOPED_TRACE(turns);
        const codecs::Decoded turned = codecs::decodePcdPlanes(planes, width, height, turns);
        ASSERT_EQ(turned.failure, "");
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto [tx, ty] = places[turns - 1](x, y);
                ASSERT_EQ(turned.image.Pixel(tx, ty), upright.image.Pixel(x, y)) << x << ", " << y;
            }
        }
    }
    const std::pair<codecs::Decoded, std::string_view> refusals[] = {
        {codecs::decodePcdPlanes(planes, 5, 4, 0), "bad size"},
        {codecs::decodePcdPlanes(planes, 6, 0, 0), "bad size"},
        {codecs::decodePcdPlanes(planes, 6, 4, 4), "bad size"},
        {codecs::decodePcdPlanes(std::span(planes).first(planes.size() - 1), 6, 4, 0),
            "truncated image"},
    };
    for (const auto &[decoded, failure] : refusals) {
        EXPECT_EQ(decoded.failure, failure);
        EXPECT_TRUE(decoded.image.Empty());
    }
}
