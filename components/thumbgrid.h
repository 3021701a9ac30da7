// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DrawGrid.h"
#include "graphics/FormatRegistry.h"
#include "graphics/TBitmap.h"

#include <QStringList>

// The file's picture drawn onto a white 24-bit bitmap of its size; an empty bitmap when the file
// is missing, its extension is not one of formats, or its data cannot be read.
TBitmap LoadFileBitmap(const graphics::FormatRegistry &formats, const QString &name);

// A draw grid that shows entry i of ImageFiles as a thumbnail in cell i, counted row by row,
// over whatever OnDrawCell drew there. Thumbnails are made afresh at every paint.
class TThumbGrid : public TDrawGrid
{
public:
    // The formats its file thumbnails are read in; they must outlive the grid.
    explicit TThumbGrid(const graphics::FormatRegistry &formats, QWidget *parent = nullptr);

    QStringList &ImageFiles() { return m_imageFiles; }
    const QStringList &ImageFiles() const { return m_imageFiles; }
    // Copies the names, then paints what is already waiting to be painted; the grid's own list
    // changes nothing.
    void SetImageFiles(const QStringList &files);

    // A new 24-bit bitmap whose longer side is size, the bitmap smoothly scaled onto it; empty
    // for an empty bitmap or when it cannot be made.
    static TBitmap BitmapThumbnail(const TBitmap &bitmap, int size);
    // The thumbnail of an image file; empty when the file cannot be read.
    virtual TBitmap FileThumbnail(const QString &name, int size) const;

protected:
    void DrawCell(
        QPainter &Canvas, int ACol, int ARow, const TRect &Rect, TGridDrawState State) override;

private:
    const graphics::FormatRegistry &m_formats;
    QStringList m_imageFiles;
};
