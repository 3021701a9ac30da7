// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainter>

// A screenshot-like 3840 × 2160 PNG: flat panels, text-like strokes and a gradient.
inline QByteArray ScreenshotPng()
{
    // RGB32 stores every pixel in four bytes with no alpha, so the canvas is 3840 × 2160 × 4 =
    // 33,177,600 bytes before encoding.
    QImage image(3840, 2160, QImage::Format_RGB32);
    image.fill(QColor(0xF0, 0xF0, 0xF0));
    QPainter painter(&image);
    // Each of the 2160 rows gets its own strip colour in the left 900 pixels: red climbs with y
    // modulo 256 while blue falls, so row 300 is (44, 80, 211).
    for (int y = 0; y < 2160; ++y)
        painter.fillRect(0, y, 900, 1, QColor(y % 256, 80, 255 - y % 256));
    painter.fillRect(1000, 100, 2600, 80, QColor(0x30, 0x50, 0x90));
    QFont font;
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int line = 0; line < 90; ++line)
        painter.drawText(1000, 220 + line * 21,
            QStringLiteral("The quick brown fox %1 jumps over the lazy dog; "
                           "int main() { return %1; }")
                .arg(line));
    // Painting must end before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
