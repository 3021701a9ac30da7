// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevicePixels.h"

#include <QPaintDevice>

#include <cmath>

TRect DeviceRect(const TRect &logical, qreal ratio)
{
    // Each coordinate is rounded to the nearest device pixel, halves away from zero: at ratio 1.5,
    // 3 becomes 5 and 4 becomes 6.
    const auto scaled = [ratio](int value) { return static_cast<int>(std::lround(value * ratio)); };
    return {
        scaled(logical.Left), scaled(logical.Top), scaled(logical.Right), scaled(logical.Bottom)};
}

qreal PaintInDevicePixels(QPainter &painter)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // This replaces any earlier world transform rather than combining with it.
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    return ratio;
}
