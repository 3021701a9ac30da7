// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/Geometry.h"
#include "graphics/TPicture.h"

#include <QWidget>

#include <functional>
#include <optional>

// The image view. It knows the rectangle it draws its picture in, so the status line and the
// resize command can use the size the user actually sees. It repaints only when asked: the
// picture's change notice belongs to whoever shows it.
class tTNTImageRect : public QWidget
{
public:
    explicit tTNTImageRect(QWidget *parent = nullptr);

    TPicture Picture;
    bool Stretch = false;
    bool Proportional = false;
    bool Center = false;
    std::function<void()> OnDblClick;
    // Raised once when the left button, pressed on the picture, has moved past the desktop's drag
    // distance; a click or a double-click without such a move never raises it.
    std::function<void()> OnStartDrag;

    // Where the picture is drawn inside the client area; (0, 0, 0, 0) with no picture.
    TRect DisplayRect() const;
    int DisplayWidth() const { return DisplayRect().Width(); }
    int DisplayHeight() const { return DisplayRect().Height(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<QPoint> m_pressedAt; // where a drag may start from
};

// The fitting rule on its own, for a w × h picture in a cw × ch area.
TRect FitPictureRect(int w, int h, int cw, int ch, bool stretch, bool proportional, bool center);
