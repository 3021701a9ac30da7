// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/Geometry.h"

#include <QPainter>

// On a scaled screen a widget's logical pixel covers several device pixels. Pictures are drawn in
// device pixels so that nothing is shrunk to the logical size and blown up again; sizes the user
// is told about stay logical.

// The logical rectangle in device pixels, each edge rounded on its own so that rectangles that
// meet still meet.
TRect DeviceRect(const TRect &logical, qreal ratio);

// From here on the painter's coordinates are the device's own pixels; returns the ratio of
// device to logical pixels. The caller restores the painter if it draws logically afterwards.
qreal PaintInDevicePixels(QPainter &painter);
