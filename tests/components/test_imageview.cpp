// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/TNTImageRect.h"

#include <QImage>

#include <gtest/gtest.h>

TEST(DisplayRect, FitsLikeTheViewDraws)
{
    struct Case {
        int w, h;
        TRect expected;
    };
    // A 401 × 300 area, proportional, neither stretched nor centred.
    const Case cases[] = {
        {300, 200, {0, 0, 300, 200}},
        {1000, 500, {0, 0, 401, 200}},
        {500, 1000, {0, 0, 150, 300}},
        {600, 600, {0, 0, 300, 300}},
        {1000, 333, {0, 0, 401, 133}},
        {402, 300, {0, 0, 401, 299}},
        {401, 301, {0, 0, 399, 300}},
        {1280, 1024, {0, 0, 375, 300}},
        {300, 900, {0, 0, 99, 300}},
        {401, 300, {0, 0, 401, 300}},
        {800, 100, {0, 0, 401, 50}},
        {0, 0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // Pictures that already fit keep their own size (300 × 200, 401 × 300), and larger ones
        // shrink until one side meets the area. Shrunk sides are expected cut down, not rounded:
        // 1000 × 500 scales by 0.401 and expects 200 for 200.5, 1000 × 333 expects 133 for 133.5,
        // and 300 × 900 expects 99.
        EXPECT_EQ(FitPictureRect(c.w, c.h, 401, 300, false, true, false), c.expected);
    }
}

TEST(DisplayRect, OtherSettingsAndDegenerateAreas)
{
    // With the last flag set, 300 × 200 is centred: (401 − 300) / 2 = 50.5 becomes 50, and (300 −
    // 200) / 2 = 50.
    EXPECT_EQ(FitPictureRect(300, 200, 401, 300, false, true, true), (TRect {50, 50, 350, 250}));
    // With the first flag set and the second clear, even a 10 × 10 picture fills the whole area.
    EXPECT_EQ(FitPictureRect(10, 10, 401, 300, true, false, false), (TRect {0, 0, 401, 300}));
    EXPECT_EQ(FitPictureRect(0, 0, 401, 300, true, true, false), (TRect {0, 0, 401, 300}));
    // An area with no width or no height gives a rect with no width or no height.
    EXPECT_EQ(FitPictureRect(500, 400, 0, 300, false, true, false).Width(), 0);
    EXPECT_EQ(FitPictureRect(500, 400, 401, 0, false, true, false).Height(), 0);
}

TEST(ImageView, DrawsThePictureIntoItsDisplayRectAndFaceAround)
{
    tTNTImageRect view;
    view.Proportional = true;
    view.resize(401, 300);
    TBitmap red(1000, 500, PixelFormat::pf32bit);
    // Each 32-bit pixel gets 255 in byte 2 and 0 in bytes 0 and 1, which the grab shows as pure
    // red.
    for (int y = 0; y < red.Height(); ++y)
        for (int x = 0; x < red.Width(); ++x)
            red.ScanLine(y)[x * 4 + 2] = 255, red.ScanLine(y)[x * 4] = 0,
                                    red.ScanLine(y)[x * 4 + 1] = 0;
    view.Picture.Assign(&red);
    EXPECT_EQ(view.DisplayRect(), (TRect {0, 0, 401, 200}));
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(400, 199), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::red));
    // Below the 200-pixel-high display rect, the view shows its palette's Button colour.
    EXPECT_EQ(shot.pixelColor(200, 250), view.palette().color(QPalette::Button));
}
