// SPDX-License-Identifier: GPL-3.0-or-later
#include "thumbgrid.h"

#include "BitmapImage.h"
#include "DevicePixels.h"
#include "codecs/Capture.h"
#include "imaging/HalftoneStretch.h"
#include "imaging/ThumbGeometry.h"

#include <QCoreApplication>
#include <QPainter>

#include <exception>
#include <filesystem>

TBitmap LoadFileBitmap(const graphics::FormatRegistry &formats, const QString &name)
{
    try {
        // Names on disk are UTF-8.
        return codecs::drawnFileBitmap(formats, std::filesystem::path(name.toStdString()));
    } catch (const std::exception &) {
        // A file that cannot be shown just leaves its cell empty.
        return TBitmap(0, 0, PixelFormat::pf24bit);
    }
}

TThumbGrid::TThumbGrid(const graphics::FormatRegistry &formats, QWidget *parent)
    : TDrawGrid(parent)
    , m_formats(formats)
{
    SetFixedCols(0);
    SetFixedRows(0);
    SetDefaultColWidth(100);
    SetDefaultRowHeight(100);
}

void TThumbGrid::SetImageFiles(const QStringList &files)
{
    if (&files == &m_imageFiles)
        return;
    m_imageFiles = files;
    // Paint what is waiting; cells showing the old names are only drawn anew when marked.
    QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
}

TBitmap TThumbGrid::BitmapThumbnail(const TBitmap &bitmap, int size)
{
    if (bitmap.Empty())
        return {};
    try {
        const TRect fit = FitThumbRect(bitmap, size);
        TBitmap thumbnail(fit.Right, fit.Bottom, PixelFormat::pf24bit);
        HalftoneStretch(bitmap, thumbnail);
        return thumbnail;
    } catch (const std::exception &) {
        return {};
    }
}

TBitmap TThumbGrid::FileThumbnail(const QString &name, int size) const
{
    return BitmapThumbnail(LoadFileBitmap(m_formats, name), size);
}

void TThumbGrid::DrawCell(
    QPainter &Canvas, int ACol, int ARow, const TRect &Rect, TGridDrawState State)
{
    TDrawGrid::DrawCell(Canvas, ACol, ARow, Rect, State);
    const qsizetype index = qsizetype {ARow} * ColCount() + ACol;
    if (index >= m_imageFiles.size())
        return;
    // Made at the cell's size in device pixels, so a scaled screen shows it sharp.
    const TRect cell = DeviceRect(Rect, Canvas.device()->devicePixelRatioF());
    const TBitmap thumbnail = FileThumbnail(m_imageFiles[index], cell.Width());
    if (thumbnail.Empty())
        return;
    const TPoint origin = CentreOrigin(cell, thumbnail.Width(), thumbnail.Height());
    PaintInDevicePixels(Canvas);
    Canvas.drawImage(origin.X, origin.Y, BitmapImage(thumbnail));
}
