// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/Errors.h"
#include "graphics/TBitmap.h"
#include "imaging/Rotate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

// A 32-bit image whose every pixel, fourth byte included, says where it came from.
TBitmap numbered(int width, int height)
{
    TBitmap b(width, height, PixelFormat::pf32bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The top byte 0x9E makes the fourth byte non-zero, so it is checked too. y × 4099 + x
            // × 7 + 1 stays below 2^24 and differs for every pixel of the sizes used here; for
            // example, x = 1, y = 0 gives 0x9E000008.
            const std::uint32_t value = 0x9E000000u ^ std::uint32_t(y * 4099 + x * 7 + 1);
            std::memcpy(b.ScanLine(y) + 4 * x, &value, 4);
        }
    return b;
}

// Reads one 32-bit pixel as stored, fourth byte included; memcpy avoids relying on the row's
// alignment.
std::uint32_t raw(const TBitmap &b, int x, int y)
{
    std::uint32_t value = 0;
    std::memcpy(&value, b.ScanLine(y) + 4 * x, 4);
    return value;
}

// True only when the sizes match and every 32-bit pixel, fourth byte included, is equal.
bool samePixels(const TBitmap &a, const TBitmap &b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (raw(a, x, y) != raw(b, x, y))
                return false;
    return true;
}

} // namespace

TEST(Rotate, TwoByTwoExample)
{
    // a b        right: c a        left: b d
    // c d               d b              a c
    TBitmap b = numbered(2, 2);
    const std::uint32_t a = raw(b, 0, 0), bb = raw(b, 1, 0), c = raw(b, 0, 1), d = raw(b, 1, 1);
    // Each turn works on its own copy, so b stays available to compare against.
    TBitmap right = b;
    RotateBitmapRight(right);
    EXPECT_EQ(raw(right, 0, 0), c);
    EXPECT_EQ(raw(right, 1, 0), a);
    EXPECT_EQ(raw(right, 0, 1), d);
    EXPECT_EQ(raw(right, 1, 1), bb);
    TBitmap left = b;
    RotateBitmapLeft(left);
    EXPECT_EQ(raw(left, 0, 0), bb);
    EXPECT_EQ(raw(left, 1, 0), d);
    EXPECT_EQ(raw(left, 0, 1), a);
    EXPECT_EQ(raw(left, 1, 1), c);
}

TEST(Rotate, EveryPixelLandsWhereTheTurnPutsIt)
{
    // Sizes around the eight-pixel squares and the 64-pixel blocks the turn works in.
    const std::pair<int, int> sizes[]
        = {{1, 1}, {5, 1}, {1, 5}, {17, 1}, {8, 8}, {9, 7}, {16, 3}, {64, 64}, {70, 67}, {131, 9}};
    for (const auto &[width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const TBitmap b = numbered(width, height);
        TBitmap right = b;
        RotateBitmapRight(right);
        TBitmap left = b;
        RotateBitmapLeft(left);
        ASSERT_EQ(right.Width(), height);
        ASSERT_EQ(right.Height(), width);
        ASSERT_EQ(left.Width(), height);
        ASSERT_EQ(left.Height(), width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // A right turn sends source (x, y) to (height − 1 − y, x), and a left turn sends
                // it to (y, width − 1 − x); in the 2 × 2 case, c at (0, 1) goes to (0, 0) on the
                // right.
                ASSERT_EQ(raw(right, height - 1 - y, x), raw(b, x, y)) << x << "," << y;
                ASSERT_EQ(raw(left, y, width - 1 - x), raw(b, x, y)) << x << "," << y;
            }
    }
}

TEST(Rotate, TurnsUndoEachOtherAndFourMakeAWhole)
{
    const TBitmap original = numbered(37, 21);
    TBitmap b = original;
    RotateBitmapRight(b);
    RotateBitmapLeft(b);
    EXPECT_TRUE(samePixels(b, original));
    // Each turn is applied four times from the original, and the pixel format must still be 32-bit
    // afterwards.
    for (auto turn : {RotateBitmapRight, RotateBitmapLeft}) {
        b = original;
        for (int i = 0; i < 4; ++i)
            turn(b);
        EXPECT_TRUE(samePixels(b, original));
        EXPECT_EQ(b.GetPixelFormat(), PixelFormat::pf32bit);
    }
}

TEST(Rotate, TurnLeavesACopySharingThePixelsAlone)
{
    const TBitmap parked = numbered(12, 5);
    const TBitmap before = numbered(12, 5);
    // shown starts as a copy of parked, and the turn must give shown pixels of its own. So parked
    // is checked against before, an equal image built separately.
    TBitmap shown = parked;
    RotateBitmapRight(shown);
    EXPECT_TRUE(samePixels(parked, before));
    EXPECT_EQ(shown.Width(), 5);
}

TEST(Rotate, OtherFormatsBecome32BitsFirst)
{
    TBitmap rgb(3, 2, PixelFormat::pf24bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.ScanLine(y)[3 * x + c] = std::uint8_t(10 * x + 50 * y + c);
    TBitmap indexed(3, 2, PixelFormat::pf8bit);
    ColorEntry table[256] = {};
    table[7] = {1, 2, 3, 0};
    table[200] = {40, 50, 60, 0};
    indexed.SetColorTable(table);
    std::memset(indexed.ScanLine(0), 7, 3);
    std::memset(indexed.ScanLine(1), 200, 3);
    // Both sources are checked the same way: after conversion to 32 bits, each pixel's colour
    // follows the right-turn mapping, where a height of 2 gives column 1 − y.
    for (const TBitmap &source : {rgb, indexed}) {
        SCOPED_TRACE(BitsPerPixel(source.GetPixelFormat()));
        TBitmap b = source;
        RotateBitmapRight(b);
        ASSERT_EQ(b.GetPixelFormat(), PixelFormat::pf32bit);
        ASSERT_EQ(b.Width(), 2);
        ASSERT_EQ(b.Height(), 3);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(b.Pixel(1 - y, x), source.Pixel(x, y));
                EXPECT_EQ(b.ScanLine(x)[4 * (1 - y) + 3], 0); // the conversion's fourth byte
            }
    }
}

TEST(Rotate, EmptyBitmapsStayEmpty)
{
    const std::pair<int, int> sizes[] = {{0, 0}, {5, 0}, {0, 3}};
    for (const auto &[width, height] : sizes) {
        for (auto turn : {RotateBitmapRight, RotateBitmapLeft}) {
            // Turning an empty bitmap still swaps its width and height and switches its format to
            // 32-bit.
            TBitmap b(width, height, PixelFormat::pf24bit);
            turn(b);
            EXPECT_TRUE(b.Empty());
            EXPECT_EQ(b.Width(), height);
            EXPECT_EQ(b.Height(), width);
            EXPECT_EQ(b.GetPixelFormat(), PixelFormat::pf32bit);
        }
    }
}

TEST(Rotate, ImageTooLargeFor32BitsFailsAndLeavesAnEmptyBitmap)
{
    // 40000 × 40000 fits in 8 bits (1.6 GB, never touched here) but not in 32.
    TBitmap b(40000, 40000, PixelFormat::pf8bit, TBitmap::Fill::None);
    EXPECT_THROW(RotateBitmapLeft(b), EOutOfResources);
    // After the throw, the bitmap is left empty with no width, but already in the 32-bit format.
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.GetPixelFormat(), PixelFormat::pf32bit);
}
