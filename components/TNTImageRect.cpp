// SPDX-License-Identifier: GPL-3.0-or-later
#include "TNTImageRect.h"

#include "BitmapImage.h"
#include "DevicePixels.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

TRect FitPictureRect(int w, int h, int cw, int ch, bool stretch, bool proportional, bool center)
{
    if (stretch || (proportional && (w > cw || h > ch))) {
        if (proportional && w > 0 && h > 0) {
            // The ratio is divided in extended precision and kept as a double; the products
            // below are formed in extended precision again and cut toward zero. That is why
            // 300 × 900 in 401 × 300 comes out 99 wide, not 100.
            const auto aspect = static_cast<double>(static_cast<long double>(w) / h);
            const long double ratio = aspect;
            if (w > h) {
                w = cw;
                h = static_cast<int>(static_cast<long double>(cw) / ratio);
                if (h > ch) {
                    h = ch;
                    w = static_cast<int>(static_cast<long double>(ch) * ratio);
                }
            } else {
                h = ch;
                w = static_cast<int>(static_cast<long double>(ch) * ratio);
                if (w > cw) {
                    w = cw;
                    h = static_cast<int>(static_cast<long double>(cw) / ratio);
                }
            }
        } else {
            w = cw;
            h = ch;
        }
    }
    TRect rect {0, 0, w, h};
    if (center) {
        const int dx = (cw - w) / 2;
        const int dy = (ch - h) / 2;
        rect = {dx, dy, dx + w, dy + h};
    }
    return rect;
}

tTNTImageRect::tTNTImageRect(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TRect tTNTImageRect::DisplayRect() const
{
    return FitPictureRect(
        Picture.Width(), Picture.Height(), width(), height(), Stretch, Proportional, Center);
}

void tTNTImageRect::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    // The picture is fitted to the view's device pixels by the same rule that DisplayRect applies
    // to its logical ones: on a screen scaled 2x an 802 x 600 picture fills the 802 x 600 device
    // pixels of a 401 x 300 view, each of its pixels shown once, and a small picture is shown dot
    // for dot. DisplayRect, and so the status line, stay in logical pixels.
    const qreal ratio = PaintInDevicePixels(painter);
    const TRect whole = DeviceRect({0, 0, width(), height()}, ratio);
    const TRect r = FitPictureRect(Picture.Width(), Picture.Height(), whole.Width(), whole.Height(),
        Stretch, Proportional, Center);
    const QRect target(r.Left, r.Top, r.Width(), r.Height());
    QRegion around(QRect(0, 0, whole.Width(), whole.Height()));
    around -= target;
    for (const QRect &part : around)
        painter.fillRect(part, face);
    const TGraphic *graphic = Picture.Graphic();
    if (!graphic || graphic->Empty() || target.isEmpty())
        return;
    // Scaled for the screen without smoothing: a smooth copy is what "Resize image" makes.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    try {
        if (const TBitmap *bitmap = graphic->AsBitmap()) {
            painter.drawImage(target, BitmapImage(*bitmap));
            return;
        }
        TBitmap drawn(graphic->Width(), graphic->Height(), pfDevice);
        graphic->Draw(drawn, 0, 0);
        painter.drawImage(target, BitmapImage(drawn));
    } catch (const std::exception &) {
        // Painting runs inside Qt's frames, where nothing may unwind; a picture that cannot be
        // drawn leaves its rectangle empty.
        painter.fillRect(target, face);
    }
}

void tTNTImageRect::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick();
}

void tTNTImageRect::mousePressEvent(QMouseEvent *event)
{
    const TRect shown = DisplayRect();
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && at.x() >= shown.Left && at.x() < shown.Right
        && at.y() >= shown.Top && at.y() < shown.Bottom)
        m_pressedAt = at;
    QWidget::mousePressEvent(event);
}

void tTNTImageRect::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressedAt && event->buttons().testFlag(Qt::LeftButton)
        && (event->position().toPoint() - *m_pressedAt).manhattanLength()
            >= QApplication::startDragDistance()) {
        // One drag per press: the drag runs its own loop and takes the release with it.
        m_pressedAt.reset();
        if (OnStartDrag)
            OnStartDrag();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void tTNTImageRect::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressedAt.reset();
    QWidget::mouseReleaseEvent(event);
}
