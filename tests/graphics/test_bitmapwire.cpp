// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmaps handed between processes: every pixel format comes back as it went, and a sender that
// lies about its bitmap is refused before anything large is allocated.
#include "graphics/BitmapWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using graphics::BitmapWireHead;
using graphics::BitmapWireHeaderBytes;
using graphics::ReadBitmapWire;

// Sends the head from BitmapWireHead and then every row from top to bottom, with nothing between
// them.
std::vector<std::uint8_t> wire(const TBitmap &bitmap)
{
    std::vector<std::uint8_t> bytes = BitmapWireHead(bitmap);
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.insert(bytes.end(), bitmap.Row(y).begin(), bitmap.Row(y).end());
    return bytes;
}

// Reads the bytes after the header in order, as a channel would deliver them.
std::optional<TBitmap> readBack(const std::vector<std::uint8_t> &bytes)
{
    // The reader starts just past the header; at never runs beyond bytes.size(), so the
    // subtraction below cannot wrap.
    std::size_t at = BitmapWireHeaderBytes;
    return ReadBitmapWire(std::span(bytes).first(BitmapWireHeaderBytes),
        [&](std::span<std::uint8_t> into) {
            // Returning false when fewer bytes are left than were asked for is how a cut stream
            // reaches ReadBitmapWire.
            if (bytes.size() - at < into.size())
                return false;
            std::memcpy(into.data(), bytes.data() + at, into.size());
            at += into.size();
            return true;
        });
}

// Byte i of row y gets i * 7 + y * 13, cut to a byte, so rows and their bytes differ; indexed
// formats also get a full table, for example 16 entries at 4 bits, with entry i = {i, 255 - i, 9,
// 0}.
TBitmap patterned(int width, int height, PixelFormat format)
{
    TBitmap bitmap(width, height, format);
    for (int y = 0; y < height; ++y) {
        std::span<std::uint8_t> row = bitmap.Row(y);
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y) * 13);
    }
    if (IsIndexed(format)) {
        std::vector<ColorEntry> table(std::size_t {1} << BitsPerPixel(format));
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9, 0};
        bitmap.SetColorTable(table);
    }
    return bitmap;
}

TEST(BitmapWire, EveryFormatComesBackAsItWent)
{
    for (PixelFormat format : {PixelFormat::pf1bit, PixelFormat::pf4bit, PixelFormat::pf8bit,
             PixelFormat::pf24bit, PixelFormat::pf32bit}) {
        SCOPED_TRACE(BitsPerPixel(format));
        TBitmap sent = patterned(13, 7, format);
        // Only the 24-bit case sets a transparent colour; the other cases check that the unset
        // value also comes back.
        if (format == PixelFormat::pf24bit)
            sent.TransparentColor = 0x00ABCDEF;
        const std::optional<TBitmap> got = readBack(wire(sent));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->Width(), 13);
        EXPECT_EQ(got->Height(), 7);
        EXPECT_EQ(got->GetPixelFormat(), format);
        EXPECT_EQ(got->TransparentColor, sent.TransparentColor);
        // The sizes are compared first, so the one-range std::equal below cannot read past the end
        // of the sent table.
        ASSERT_EQ(got->ColorTable().size(), sent.ColorTable().size());
        EXPECT_TRUE(std::equal(got->ColorTable().begin(), got->ColorTable().end(),
            sent.ColorTable().begin()));
        for (int y = 0; y < 7; ++y) {
            EXPECT_TRUE(
                std::equal(got->Row(y).begin(), got->Row(y).end(), sent.Row(y).begin()));
        }
    }
}

TEST(BitmapWire, ALyingOrCutSenderIsRefused)
{
    // A good 5 × 4 32-bit message; each case below spoils one thing about it.
    const std::vector<std::uint8_t> good = wire(patterned(5, 4, PixelFormat::pf32bit));
    // Overwrites the four bytes at offset at with value, low byte first: 0x12345678 becomes 78 56
    // 34 12.
    auto edited = [&](std::size_t at, std::uint32_t value) {
        std::vector<std::uint8_t> bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return bytes;
    };
    // The cases edit the header words at offset 0 (magic), 4 (width), 8 (height) and 12 (depth,
    // with flag bits above it), or drop the last row byte.
    const struct {
        const char *what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"another magic", edited(0, 0x12345678)},
        {"no width", edited(4, 0)},
        {"no height", edited(8, 0)},
        {"a negative height", edited(8, 0x80000000)},
        {"a picture larger than any bitmap may be", edited(4, 0x7FFFFFFF)},
        {"a depth no bitmap has", edited(12, 16)},
        {"unknown flags", edited(12, 32 | 0x200)},
        {"rows cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
    };
    for (const auto &[what, bytes] : cases) {
        SCOPED_TRACE(what);
        // Each spoiled message must give no bitmap at all.
        EXPECT_FALSE(readBack(bytes));
    }
}

} // namespace
