// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DragFolder.h"
#include "components/clipboard/ClipboardBackend.h"
#include "graphics/TBitmap.h"

#include <QObject>

class QWidget;

// Drags pictures out of the program. A receiver gets the picture as image/png data, as a PNG
// file (text/uri-list) in a private folder of the user's runtime folder, or, on X11, saved by a
// file manager straight into the folder it is dropped on (XdndDirectSave0). The PNG is made off
// the window's thread, from the moment the drag starts; the files live as long as this object.
class DragOut : public QObject
{
public:
    explicit DragOut(QObject *parent = nullptr);

    // Runs a drag of the bitmap from source, with extra targets offered beside the picture,
    // until it is dropped or given up. Does nothing for an empty bitmap.
    Qt::DropAction Start(QWidget &source, const TBitmap &bitmap, const ClipboardContent &extra);

    // The longer side of the picture the pointer carries.
    static constexpr int ThumbnailSize = 96;

private:
    DragFolder m_folder;
};
