#include "graphics/PixelPack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using graphics::PackedPixels;
using graphics::PackOptions;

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
    const PackOptions options[] = {{}, {1, false}, {-3, true}};
    for (const PixelFormat format : formats)
        for (const auto &[width, height] : sizes)
            for (const bool noise : {false, true})
                for (const PackOptions &option : options) {
                    SCOPED_TRACE(testing::Message()
                        << BitsPerPixel(format) << " bits " << width << "x" << height << " noise "
                        << noise << " level " << option.level);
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
