// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/TBitmap.h"

#include <QImage>

// A QImage view of the bitmap's pixels for painting. 24 and 32-bit and 8-bit images are wrapped
// without copying (the bitmap must outlive the view and must not be written meanwhile); 1 and
// 4-bit images are widened to a 32-bit copy.
QImage BitmapImage(const TBitmap &bitmap);

// A bitmap from a QImage, in the device format (32 bits); transparent parts over white.
TBitmap BitmapFromImage(const QImage &image);
