// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardSnapshot.h"
#include "graphics/FormatRegistry.h"

#include <QObject>

#include <functional>

class QMimeData;
class QWidget;

// True when a drop of this data would park something as the same content copied would: a
// bitmap or a picture target, or a file list that names at least one local image file. Our own
// drags (they carry the copy-back marker) are no such drop.
bool DropParkable(const QMimeData &data, const graphics::FormatRegistry &formats);

// The drop's content as a clipboard change would hold it: every target offered, in the
// offered order, with the bytes of those a capture reads.
SnapshotPtr DropSnapshot(const QMimeData &data);

// Takes drops on a window: what DropParkable allows is accepted (as a copy) and handed to
// deliver, just after the drop has ended; anything else, and every drop while a modal box or
// dialog is open, is refused with the drop cursor.
class DropIn : public QObject
{
public:
    using Deliver = std::function<void(SnapshotPtr)>;
    // window takes drops from now on and owns this; formats must outlive it.
    DropIn(QWidget &window, const graphics::FormatRegistry &formats, Deliver deliver);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const graphics::FormatRegistry &m_formats;
    Deliver m_deliver;
    bool m_accepting = false; // the answer for the drag now over the window
};
