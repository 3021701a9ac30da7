// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/Errors.h"
#include "graphics/TBitmap.h"
#include "graphics/TPicture.h"

#include <gtest/gtest.h>

namespace {

// Gives every pixel the bytes x, y and x + y (each cut to a byte), so neighbouring pixels differ
// and a moved or lost pixel shows as a changed value; pixel (3, 1), for example, holds 3, 1, 4.
TBitmap checker24(int width, int height)
{
    TBitmap b(width, height, PixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A 24-bit pixel takes three bytes, so pixel x of row y starts x * 3 bytes into that
            // row.
            std::uint8_t *p = b.ScanLine(y) + x * 3;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
        }
    return b;
}

} // namespace

TEST(Bitmap, NewBitmapIsEmptyInDeviceFormat)
{
    TBitmap b;
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.GetPixelFormat(), pfDevice);
    EXPECT_EQ(b.Width(), 0);
}

TEST(Bitmap, SizingMakesWhiteImageWithPaddedRows)
{
    // Each row of five pixels is padded to a multiple of four bytes: 5 bits give 1 byte and 4 in
    // all, 20 bits give 3 and 4, 5 bytes give 8, 15 give 16, and 20 stay 20.
    const std::pair<PixelFormat, int> cases[] = {{PixelFormat::pf1bit, 4}, {PixelFormat::pf4bit, 4},
        {PixelFormat::pf8bit, 8}, {PixelFormat::pf24bit, 16}, {PixelFormat::pf32bit, 20}};
    for (const auto &[format, rowBytes] : cases) {
        SCOPED_TRACE(BitsPerPixel(format));
        TBitmap b(0, 0, format);
        b.SetWidth(5);
        // With a width set but a height still 0, the bitmap holds no pixels yet.
        EXPECT_TRUE(b.Empty());
        b.SetHeight(3);
        EXPECT_EQ(b.RowBytes(), rowBytes);
        EXPECT_EQ(b.Pixel(4, 2), 0xFFFFFFu);
        EXPECT_EQ(b.Pixel(0, 0), 0xFFFFFFu);
    }
}

TEST(Bitmap, CopySharesPixelsUntilEitherSideWrites)
{
    const TBitmap original = checker24(7, 5);
    TBitmap copy = original;
    // std::as_const picks the const ScanLine, which only reads, so the two bitmaps still share
    // their pixels at this point.
    const std::uint8_t *before = std::as_const(copy).ScanLine(2);
    EXPECT_EQ(before, original.ScanLine(2));
    EXPECT_TRUE(copy.SharesPixelsWith(original));
    // A non-const ScanLine is a write, and the copy gets its own pixels before the byte changes;
    // the original keeps the 0 that checker24 put at x = 0.
    copy.ScanLine(2)[0] = 99;
    EXPECT_NE(std::as_const(copy).ScanLine(2), original.ScanLine(2));
    EXPECT_EQ(original.ScanLine(2)[0], 0);
    // Only byte 0 of pixel 0 changed, so pixel 1 of the same row must still match.
    EXPECT_EQ(copy.Pixel(1, 2), original.Pixel(1, 2));
}

TEST(Bitmap, ConversionsKeepColours)
{
    TBitmap indexed(3, 2, PixelFormat::pf4bit);
    const ColorEntry colors[] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
    indexed.SetColorTable(colors);
    indexed.ScanLine(0)[0] = 0x01; // pixel 0 → entry 0, pixel 1 → entry 1
    TBitmap wide = indexed;
    wide.SetPixelFormat(PixelFormat::pf32bit);
    // Entry 0 is {10, 20, 30}, and its first field lands in the low byte: 30 = 0x1E, 20 = 0x14, 10
    // = 0x0A.
    EXPECT_EQ(wide.Pixel(0, 0), 0x1E140Au);
    EXPECT_EQ(wide.Pixel(1, 0), 0x3C3228u);
    EXPECT_EQ(wide.ScanLine(0)[3], 0);
    wide.SetPixelFormat(PixelFormat::pf24bit);
    EXPECT_EQ(wide.Pixel(1, 0), 0x3C3228u);
    TBitmap eight = indexed;
    eight.SetPixelFormat(PixelFormat::pf8bit);
    // A change from 4 to 8 bits keeps each pixel's index in the table, one byte per pixel.
    EXPECT_EQ(eight.ScanLine(0)[1], 1);
    EXPECT_EQ(eight.Pixel(1, 0), 0x3C3228u);
    // By now wide is 24-bit, and turning that into 8-bit is refused with EConvertError.
    EXPECT_THROW(wide.SetPixelFormat(PixelFormat::pf8bit), EConvertError);
}

TEST(Bitmap, ResizeKeepsTopLeftAndWhitensTheRest)
{
    TBitmap b = checker24(4, 4);
    // The width grows from 4 to 6 and the height drops from 4 to 2: pixel (3, 1) lies in both
    // sizes and keeps its value, while column 5 is new and white.
    b.SetSize(6, 2);
    EXPECT_EQ(b.Pixel(3, 1), checker24(4, 4).Pixel(3, 1));
    EXPECT_EQ(b.Pixel(5, 1), 0xFFFFFFu);
}

TEST(Bitmap, TooLargeImageIsRefusedWithAMessage)
{
    // 70000 × 70000 × 4 bytes is about 19.6 GB and is refused; 16384 × 16384 × 4 is 1 GiB and is
    // allowed.
    EXPECT_FALSE(SizeAllowed(70000, 70000, PixelFormat::pf32bit));
    EXPECT_TRUE(SizeAllowed(16384, 16384, PixelFormat::pf32bit));
    EXPECT_THROW(TBitmap(70000, 70000, PixelFormat::pf32bit), EOutOfResources);
}

TEST(Bitmap, DrawClipsAndConverts)
{
    TBitmap target(4, 4, PixelFormat::pf32bit);
    const TBitmap source = checker24(3, 3);
    // The 3 × 3 source lands at x 2..4 and y -1..1, so only its columns 0-1 and rows 1-2 reach the
    // 4 × 4 target, turned from 24 into 32 bits.
    source.Draw(target, 2, -1);
    EXPECT_EQ(target.Pixel(2, 0), source.Pixel(0, 1));
    EXPECT_EQ(target.Pixel(3, 1), source.Pixel(1, 2));
    EXPECT_EQ(target.Pixel(1, 0), 0xFFFFFFu);
    EXPECT_EQ(target.Pixel(2, 2), 0xFFFFFFu);
}

TEST(Picture, BitmapAccessorReplacesMissingGraphicAndNotifies)
{
    TPicture picture;
    int changes = 0;
    // OnChange fires when the first Bitmap() call creates the bitmap and when Assign runs, but not
    // on a second Bitmap() call that finds one already there.
    picture.OnChange = [&] { ++changes; };
    TBitmap &b = picture.Bitmap();
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(changes, 1);
    picture.Bitmap();
    EXPECT_EQ(changes, 1);
    const TBitmap parked = checker24(5, 2);
    picture.Assign(&parked);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(picture.Bitmap().SharesPixelsWith(parked));
    EXPECT_EQ(picture.Width(), 5);
}
