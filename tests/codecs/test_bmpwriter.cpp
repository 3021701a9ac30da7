// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/bmpwriter.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace codectest;

TEST(BmpWriter, WritesTheBitmapsOwnDepthWithPaddedRowsBottomFirst)
{
    struct Case {
        PixelFormat format;
        // Row sizes for width 5, padded to 4 bytes: 5 bits → 4, 20 bits → 4, 5 bytes → 8, 15 bytes
        // → 16, 20 bytes → 20.
        std::uint32_t tableEntries, rowBytes; // for a width of 5
    };
    const Case cases[] = {
        {PixelFormat::pf1bit, 2, 4},
        {PixelFormat::pf4bit, 16, 4},
        {PixelFormat::pf8bit, 256, 8},
        {PixelFormat::pf24bit, 0, 16},
        {PixelFormat::pf32bit, 0, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(BitsPerPixel(c.format));
        TBitmap bitmap = noiseBitmap(5, 3, c.format);
        const std::vector<std::uint8_t> file = encoded(codecs::encodeBmp, bitmap);
        // A 14-byte file header, a 40-byte information header, then 4 bytes per table entry. For
        // pf8bit that is 14 + 40 + 256 × 4 = 1078.
        const std::uint32_t offset = 14 + 40 + c.tableEntries * 4;
        // The pixels end the file exactly, with nothing after them: 1078 + 8 × 3 = 1102 for
        // pf8bit.
        ASSERT_EQ(file.size(), offset + c.rowBytes * 3);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(readLe(file, 2, 4), file.size());
        EXPECT_EQ(readLe(file, 6, 4), 0u); // reserved
        EXPECT_EQ(readLe(file, 10, 4), offset);
        EXPECT_EQ(readLe(file, 14, 4), 40u);
        EXPECT_EQ(readLe(file, 18, 4), 5u);
        EXPECT_EQ(readLe(file, 22, 4), 3u); // positive height: bottom row first
        EXPECT_EQ(readLe(file, 26, 2), 1u);
        EXPECT_EQ(readLe(file, 28, 2), static_cast<std::uint32_t>(BitsPerPixel(c.format)));
        EXPECT_EQ(readLe(file, 30, 4), 0u);             // no compression
        EXPECT_EQ(readLe(file, 34, 4), c.rowBytes * 3); // image size
        EXPECT_EQ(readLe(file, 38, 4), 0u);             // pixels per metre
        EXPECT_EQ(readLe(file, 42, 4), 0u);
        EXPECT_EQ(readLe(file, 46, 4), 0u); // colours used: all of the table
        EXPECT_EQ(readLe(file, 50, 4), 0u);
        const auto colours = bitmap.ColorTable();
        for (std::uint32_t i = 0; i < c.tableEntries; ++i) {
            const std::size_t at = 54 + i * 4;
            // Each table entry is written as blue, green, red, then a zero byte.
            EXPECT_EQ((std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 4))),
                (std::vector<std::uint8_t> {colours[i].blue, colours[i].green, colours[i].red, 0}));
        }
        const std::size_t usedBits = 5 * static_cast<std::size_t>(BitsPerPixel(c.format));
        for (int y = 0; y < 3; ++y) {
            // Rows are stored bottom first, so bitmap row y is file row 2 - y.
            const std::uint8_t *row
                = file.data() + offset + static_cast<std::size_t>(2 - y) * c.rowBytes;
            // Bits are compared most significant first, which covers the formats that pack several
            // pixels into a byte. Bits past the 5 pixels, up to the padded row size, must be zero.
            for (std::size_t bit = 0; bit < c.rowBytes * 8; ++bit) {
                const int value = row[bit / 8] >> (7 - bit % 8) & 1;
                const int held = bitmap.ScanLine(y)[bit / 8] >> (7 - bit % 8) & 1;
                // The pixels as held (the fourth byte of 32 bits included); padding is 0.
                EXPECT_EQ(value, bit < usedBits ? held : 0) << "row " << y << ", bit " << bit;
            }
        }

        // Qt's BMP reader sees the same picture.
        QImage image;
        // Qt's own decoder reads the file, as an independent check of the header, the table and
        // the row order.
        ASSERT_TRUE(image.loadFromData(file.data(), static_cast<int>(file.size()), "BMP"));
        ASSERT_EQ(image.width(), 5);
        ASSERT_EQ(image.height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(image.pixel(x, y) & 0xFFFFFFu, bitmap.Pixel(x, y)) << x << ", " << y;
    }
}

TEST(BmpWriter, DoesNotRecordATransparentColour)
{
    TBitmap bitmap = noiseBitmap(4, 2, PixelFormat::pf24bit);
    const std::vector<std::uint8_t> plain = encoded(codecs::encodeBmp, bitmap);
    // Setting a transparent colour must leave every byte of the output unchanged.
    bitmap.TransparentColor = bitmap.Pixel(0, 0);
    EXPECT_EQ(encoded(codecs::encodeBmp, bitmap), plain);
}

TEST(BmpWriter, RefusesAnEmptyBitmap)
{
    // A default TBitmap has no pixels, and encodeBmp throws EFCreateError for it.
    EXPECT_THROW(encoded(codecs::encodeBmp, TBitmap()), EFCreateError);
}
