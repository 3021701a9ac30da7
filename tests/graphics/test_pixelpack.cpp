// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/PixelPack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using graphics::PackedPixels;
using graphics::PackOptions;
using Filter = graphics::PackOptions::Filter;

// Every byte of every row, padding included, and what travels beside the pixels.
void ExpectSame(const TBitmap &expected, const TBitmap &actual)
{
    ASSERT_EQ(actual.Width(), expected.Width());
    ASSERT_EQ(actual.Height(), expected.Height());
    ASSERT_EQ(actual.GetPixelFormat(), expected.GetPixelFormat());
    ASSERT_EQ(actual.RowBytes(), expected.RowBytes());
    EXPECT_EQ(actual.TransparentColor, expected.TransparentColor);
    EXPECT_TRUE(std::equal(expected.ColorTable().begin(), expected.ColorTable().end(),
        actual.ColorTable().begin(), actual.ColorTable().end()));
    for (int y = 0; y < expected.Height(); ++y)
        ASSERT_EQ(std::memcmp(expected.ScanLine(y), actual.ScanLine(y),
                      static_cast<std::size_t>(expected.RowBytes())),
            0)
            << "row " << y;
}

// Screen-like rows (flat runs, a gradient, a few sharp edges) with every byte of each row
// written, row padding and the fourth byte of 32-bit pixels included; noise when asked.
TBitmap Content(int width, int height, PixelFormat format, bool noise, unsigned seed = 1)
{
    TBitmap bitmap(width, height, format, TBitmap::Fill::None);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto row = bitmap.Row(y);
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (noise)
                row[i] = static_cast<std::uint8_t>(random());
            else if ((y / 7) % 3 == 0)
                row[i] = static_cast<std::uint8_t>(i * 3 + static_cast<std::size_t>(y));
            else
                row[i] = static_cast<std::uint8_t>((i / 40) % 2 ? 0xF0 : 0x1C + y % 5);
        }
    }
    if (IsIndexed(format)) {
        std::vector<ColorEntry> colors(bitmap.ColorTable().size());
        for (std::size_t i = 0; i < colors.size(); ++i)
            colors[i] = {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i % 3)};
        bitmap.SetColorTable(colors);
    }
    return bitmap;
}

} // namespace

TEST(PixelPack, RoundTripsAreBitExactInEveryFormat)
{
    // Widths around the row padding and the four-pixel steps of the unpacking; heights that
    // fill one band, and more than one (a 1000-pixel 32-bit row is 4000 bytes: 262 to a band).
    const PixelFormat formats[] = {PixelFormat::pf1bit, PixelFormat::pf4bit, PixelFormat::pf8bit,
        PixelFormat::pf24bit, PixelFormat::pf32bit};
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {5, 3}, {17, 4}, {1000, 600}};
    const PackOptions options[]
        = {{1, Filter::Sampled}, {1, Filter::None}, {-3, Filter::Left}, {1, Filter::PlanarLeft},
            {1, Filter::Exhaustive}};
    for (const PixelFormat format : formats)
        for (const auto &[width, height] : sizes)
            for (const bool noise : {false, true})
                for (const PackOptions &option : options) {
                    SCOPED_TRACE(testing::Message()
                        << BitsPerPixel(format) << " bits " << width << "x" << height << " noise "
                        << noise << " level " << option.level << " filter "
                        << static_cast<int>(option.filter));
                    TBitmap bitmap = Content(width, height, format, noise);
                    bitmap.TransparentColor
                        = noise ? std::optional<TColor>(0x123456) : std::nullopt;
                    const PackedPixels packed = PackedPixels::Pack(bitmap, option);
                    ExpectSame(bitmap, packed.Unpack());
                }
}

TEST(PixelPack, ScreenContentShrinksAndNoiseCostsNoMoreThanItsPixels)
{
    const TBitmap screen = Content(1920, 1080, PixelFormat::pf32bit, false);
    const auto raw = static_cast<std::size_t>(screen.ByteSize());
    EXPECT_LT(PackedPixels::Pack(screen).ByteSize(), raw / 10);

    // Noise does not compress: it is stored, at the cost of its pixels, a page of rounding and
    // the band index.
    const TBitmap noise = Content(1920, 1080, PixelFormat::pf32bit, true);
    const PackedPixels packed = PackedPixels::Pack(noise);
    EXPECT_LE(packed.ByteSize(), raw + 4096 + 1024);
    ExpectSame(noise, packed.Unpack());
}

// Two bands that want different filters: above, a smooth gradient with a little grain (as in a
// photograph), whose left differences are small numbers; below, pixels that switch at random
// between two colours (as anti-aliased text does), whose plain bytes take fewer values than
// their differences. Choosing per band beats either filter for the whole image.
TEST(PixelPack, EachBandGetsTheFilterThatPacksItSmaller)
{
    const int width = 1024; // 4096 bytes a row: 256 rows to a band
    TBitmap bitmap(width, 512, PixelFormat::pf32bit, TBitmap::Fill::None);
    std::mt19937 random(7);
    for (int y = 0; y < bitmap.Height(); ++y) {
        auto row = bitmap.Row(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t *pixel = row.data() + static_cast<std::size_t>(x) * 4;
            if (y < 256) {
                for (int lane = 0; lane < 3; ++lane)
                    pixel[lane]
                        = static_cast<std::uint8_t>(x / 5 + y / 3 + lane * 40 + (random() & 3));
                pixel[3] = 0xFF;
            } else {
                const std::uint32_t colour = random() & 1 ? 0xFF1C2B3Au : 0xFFF0E8D0u;
                std::memcpy(pixel, &colour, 4);
            }
        }
    }
    const PackedPixels chosen = PackedPixels::Pack(bitmap, {1, Filter::Sampled});
    ExpectSame(bitmap, chosen.Unpack());
    EXPECT_LT(chosen.ByteSize(), PackedPixels::Pack(bitmap, {1, Filter::Left}).ByteSize());
    EXPECT_LT(chosen.ByteSize(), PackedPixels::Pack(bitmap, {1, Filter::None}).ByteSize());
    EXPECT_LT(chosen.ByteSize(), PackedPixels::Pack(bitmap, {1, Filter::PlanarLeft}).ByteSize());
}
