// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThumbGeometry.h"

TRect FitThumbRect(const TBitmap &b, int size)
{
    const int width = b.Width();
    const int height = b.Height();
    if (height > width)
        return {0, 0, MulDiv(width, size, height), size};
    return {0, 0, size, MulDiv(height, size, width)};
}

TPoint CentreOrigin(const TRect &cell, int w, int h)
{
    // C++ division truncates toward zero, as the layout wants for overflowing thumbnails too.
    return {cell.Left + (cell.Width() - w) / 2, cell.Top + (cell.Height() - h) / 2};
}
