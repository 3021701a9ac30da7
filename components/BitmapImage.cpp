// SPDX-License-Identifier: GPL-3.0-or-later
#include "BitmapImage.h"

#include <QPainter>

#include <cstring>

// For 32, 24 and 8-bit bitmaps the QImage is built on the bitmap's own rows without copying, so
// the bitmap must outlive the image and must not be changed while the image is in use.
QImage BitmapImage(const TBitmap &bitmap)
{
    if (bitmap.Empty())
        return {};
    const auto *bits = bitmap.ScanLine(0);
    switch (bitmap.GetPixelFormat()) {
    case PixelFormat::pf32bit:
        return QImage(
            bits, bitmap.Width(), bitmap.Height(), bitmap.RowBytes(), QImage::Format_RGB32);
    case PixelFormat::pf24bit:
        return QImage(
            bits, bitmap.Width(), bitmap.Height(), bitmap.RowBytes(), QImage::Format_BGR888);
    case PixelFormat::pf8bit: {
        QImage image(
            bits, bitmap.Width(), bitmap.Height(), bitmap.RowBytes(), QImage::Format_Indexed8);
        // qRgb makes every palette entry opaque, so the table's fourth byte is dropped.
        QList<QRgb> colors;
        for (const ColorEntry &entry : bitmap.ColorTable())
            colors.push_back(qRgb(entry.red, entry.green, entry.blue));
        image.setColorTable(colors);
        return image;
    }
    // Other formats are widened on a local copy, and copy() gives the image its own pixels before
    // that copy is destroyed.
    default: {
        TBitmap wide = bitmap;
        wide.SetPixelFormat(PixelFormat::pf32bit);
        return QImage(
            wide.ScanLine(0), wide.Width(), wide.Height(), wide.RowBytes(), QImage::Format_RGB32)
            .copy();
    }
    }
}

// Draws the image over white so that any alpha is flattened, then copies the four bytes of each
// pixel into a 32-bit bitmap.
TBitmap BitmapFromImage(const QImage &image)
{
    if (image.isNull())
        return TBitmap();
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    TBitmap bitmap(image.width(), image.height(), PixelFormat::pf32bit, TBitmap::Fill::None);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(bitmap.ScanLine(y), opaque.constScanLine(y),
            static_cast<std::size_t>(image.width()) * 4);
    return bitmap;
}
