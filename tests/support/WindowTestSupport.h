// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Unit1.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

// What the whole-window tests on sway and GNOME copy and look at.

// A picture of one colour in an image format, as another program would put it on the clipboard.
inline QByteArray Encoded(int w, int h, QRgb colour, const char *format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The width of the image parked last; 0 when none is.
inline int LastParkedWidth(const TForm1 &form)
{
    const int count = form.ParkedImages->Count();
    return count > 0 ? form.ParkedImages->GetBitmap(count - 1).Width() : 0;
}
