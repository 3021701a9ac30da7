// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/TBitmap.h"
#include "imaging/MsOfHour.h"
#include "imaging/ThumbGeometry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(FitThumbRect, LongerSideTakesTheSizeAndTheOtherRoundsByMulDiv)
{
    struct Case {
        int width, height;
        TRect expected;
    };
    // FitThumbRect gives the longer side 77 and rounds the other side to nearest: 500 × 77 / 1000
    // = 38.5 gives 39, and 480 × 77 / 640 = 57.75 gives 58. Smaller images are enlarged the same
    // way.
    const Case cases[] = {
        {1000, 500, {0, 0, 77, 39}},                             // 38.5 rounds up
        {500, 1000, {0, 0, 39, 77}}, {640, 480, {0, 0, 77, 58}}, // 57.75
        {20, 10, {0, 0, 77, 39}},                                // enlarged
        {300, 300, {0, 0, 77, 77}}, {1000, 506, {0, 0, 77, 39}}, // 38.962
        {1000, 493, {0, 0, 77, 38}},                             // 37.961
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(FitThumbRect(TBitmap(c.width, c.height, PixelFormat::pf24bit), 77), c.expected);
    }
}

TEST(CentreOrigin, CentresWithTheOddPixelRightAndBelow)
{
    struct Case {
        TRect cell;
        int width, height;
        TPoint expected;
    };
    // The origin is the cell's corner plus half the spare room, truncated toward zero. For
    // example, (77 − 39) / 2 = 19; (60 − 39) / 2 = 10, leaving 11 below; and (10 − 13) / 2 = −1.
    const Case cases[] = {
        {{0, 0, 77, 77}, 77, 39, {0, 19}},
        {{0, 0, 77, 77}, 39, 77, {19, 0}},
        {{100, 200, 177, 260}, 77, 39, {100, 210}},
        // A tall thumbnail in a low cell starts 8 above it (−17 div 2) and ends 9 below.
        {{0, 0, 77, 60}, 39, 77, {19, -8}},
        {{10, 40, 87, 100}, 39, 77, {29, 32}},
        {{0, 0, 10, 10}, 13, 13, {-1, -1}},
    };
    for (const Case &c : cases) {
        const TPoint origin = CentreOrigin(c.cell, c.width, c.height);
        EXPECT_EQ(origin, c.expected) << origin.X << "," << origin.Y;
    }
}

TEST(MsOfHour, MillisecondsIntoTheHour)
{
    struct Case {
        TDateTime time;
        int expected;
        const char *printed;
    };
    // 14:07:09.042 is 7 × 60000 + 9 × 1000 + 42 = 429042 ms; the hour and date do not count, so
    // 23:00:00.000 gives 0.
    const Case cases[] = {
        {{2024, 5, 17, 14, 7, 9, 42}, 429042, "00429042"},
        {{2024, 5, 17, 10, 59, 59, 999}, 3599999, "03599999"},
        {{2024, 5, 17, 23, 0, 0, 0}, 0, "00000000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MsOfHour(c.time), c.expected);
        char text[16];
        // Values stay below 3600000, which has seven digits at most, so %08d pads every one of
        // them to eight digits with a leading zero.
        std::snprintf(text, sizeof text, "%08d", MsOfHour(c.time));
        EXPECT_STREQ(text, c.printed);
    }
}
