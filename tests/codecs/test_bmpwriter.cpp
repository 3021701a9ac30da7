#include "codecs/bmpwriter.h"
#include "graphics/Errors.h"
#include "support/Bitmaps.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> encode(const TBitmap &bitmap)
{
    std::vector<std::uint8_t> out;
    codecs::encodeBmp(bitmap, [&out](const void *data, std::size_t size) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        out.insert(out.end(), bytes, bytes + size);
    });
    return out;
}

std::uint32_t le32(const std::vector<std::uint8_t> &file, std::size_t at)
{
    return std::uint32_t {file[at]} | std::uint32_t {file[at + 1]} << 8
        | std::uint32_t {file[at + 2]} << 16 | std::uint32_t {file[at + 3]} << 24;
}

std::uint32_t le16(const std::vector<std::uint8_t> &file, std::size_t at)
{
    return std::uint32_t {file[at]} | std::uint32_t {file[at + 1]} << 8;
}

} // namespace

TEST(BmpWriter, WritesTheBitmapsOwnDepthWithPaddedRowsBottomFirst)
{
    struct Case {
        PixelFormat format;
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
        TBitmap bitmap = fixtures::noiseBitmap(5, 3, c.format);
        const std::vector<std::uint8_t> file = encode(bitmap);
        const std::uint32_t offset = 14 + 40 + c.tableEntries * 4;
        ASSERT_EQ(file.size(), offset + c.rowBytes * 3);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(le32(file, 2), file.size());
        EXPECT_EQ(le32(file, 6), 0u); // reserved
        EXPECT_EQ(le32(file, 10), offset);
        EXPECT_EQ(le32(file, 14), 40u);
        EXPECT_EQ(le32(file, 18), 5u);
        EXPECT_EQ(le32(file, 22), 3u); // positive height: bottom row first
        EXPECT_EQ(le16(file, 26), 1u);
        EXPECT_EQ(le16(file, 28), static_cast<std::uint32_t>(BitsPerPixel(c.format)));
        EXPECT_EQ(le32(file, 30), 0u);             // no compression
        EXPECT_EQ(le32(file, 34), c.rowBytes * 3); // image size
        EXPECT_EQ(le32(file, 38), 0u);             // pixels per metre
        EXPECT_EQ(le32(file, 42), 0u);
        EXPECT_EQ(le32(file, 46), 0u); // colours used: all of the table
        EXPECT_EQ(le32(file, 50), 0u);
        const auto colours = bitmap.ColorTable();
        for (std::uint32_t i = 0; i < c.tableEntries; ++i) {
            const std::size_t at = 54 + i * 4;
            EXPECT_EQ((std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 4))),
                (std::vector<std::uint8_t> {colours[i].blue, colours[i].green, colours[i].red, 0}));
        }
        const std::size_t usedBits = 5 * static_cast<std::size_t>(BitsPerPixel(c.format));
        for (int y = 0; y < 3; ++y) {
            const std::uint8_t *row
                = file.data() + offset + static_cast<std::size_t>(2 - y) * c.rowBytes;
            for (std::size_t bit = 0; bit < c.rowBytes * 8; ++bit) {
                const int value = row[bit / 8] >> (7 - bit % 8) & 1;
                const int held = bitmap.ScanLine(y)[bit / 8] >> (7 - bit % 8) & 1;
                // The pixels as held (the fourth byte of 32 bits included); padding is 0.
                EXPECT_EQ(value, bit < usedBits ? held : 0) << "row " << y << ", bit " << bit;
            }
        }

        // Qt's BMP reader sees the same picture.
        QImage image;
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
    TBitmap bitmap = fixtures::noiseBitmap(4, 2, PixelFormat::pf24bit);
    const std::vector<std::uint8_t> plain = encode(bitmap);
    bitmap.TransparentColor = bitmap.Pixel(0, 0);
    EXPECT_EQ(encode(bitmap), plain);
}

TEST(BmpWriter, RefusesAnEmptyBitmap)
{
    EXPECT_THROW(encode(TBitmap()), EFCreateError);
}
