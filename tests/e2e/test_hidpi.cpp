// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "components/BitmapImage.h"
#include "support/ScriptedDialogs.h"
#include "support/XClip.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The whole program is drawn on a screen scaled 2x; Qt reads this when the application starts.
const bool scaledScreen = [] { return setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

// Every pixel differs from its neighbours, so a picture shrunk and blown up again shows.
QImage Distinct(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(
                x, y, qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4 | (y >> 8)) * 8 + (x + y) % 2 * 3));
    return image;
}

QByteArray Png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What the X server shows of a widget, in device pixels.
QImage OnScreen(QWidget &widget)
{
    const QPoint at = widget.mapTo(widget.window(), QPoint(0, 0));
    return widget.screen()
        ->grabWindow(widget.window()->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int Differences(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

} // namespace

TEST(HiDpi, ViewDrawsEveryPixelOnceThumbnailsAtDeviceSize)
{
    ASSERT_TRUE(scaledScreen);
    ScriptedDialogs dialogs;
    TForm1 form(dialogs, codecs::StandardFormats());
    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.TntImage1->isVisible(); }));
    ASSERT_EQ(form.devicePixelRatioF(), 2.0);
    ASSERT_EQ(form.TntImage1->size(), QSize(401, 300));

    const QImage source = Distinct(802, 600);
    ASSERT_TRUE(OfferWithXclip("image/png", Png(source)));
    ASSERT_TRUE(WaitFor([&] { return form.ParkedImages->Count() == 1; }));
    // Logical sizes, by the view's fitting rule: 401 / (802 / 600 as a double) falls just below
    // 300 and is cut to 299.
    EXPECT_EQ(form.sbarPanel1->text(), "  401 x 299 [802 x 600] pixels");

    QImage view;
    WaitFor([&] {
        view = OnScreen(*form.TntImage1);
        return view.size() == source.size() && Differences(view, source) == 0;
    });
    ASSERT_EQ(view.size(), QSize(802, 600));
    EXPECT_EQ(Differences(view, source), 0);

    // A thumbnail made for the 77-pixel cell is 154 device pixels wide, drawn centred as it is.
    form.HUMBS1->trigger();
    ASSERT_EQ(form.ThumbGrid1->DefaultColWidth(), 77);
    const TRect cell = form.ThumbGrid1->CellRect(0, 0);
    const TBitmap expected = form.ParkedThumbnail(0, 154);
    ASSERT_EQ(expected.Width(), 154);
    ASSERT_EQ(expected.Height(), 115);
    const QImage thumbnail = BitmapImage(expected).convertToFormat(QImage::Format_RGB32);
    const QPoint origin(2 * cell.Left, 2 * cell.Top + (154 - 115) / 2);
    QImage grid;
    WaitFor([&] {
        grid = OnScreen(*form.ThumbGrid1->viewport());
        return grid.width() > 154
            && Differences(grid.copy(QRect(origin, thumbnail.size())), thumbnail) == 0;
    });
    EXPECT_EQ(Differences(grid.copy(QRect(origin, thumbnail.size())), thumbnail), 0);
}
