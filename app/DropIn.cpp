// SPDX-License-Identifier: GPL-3.0-or-later
#include "DropIn.h"

#include "ClipboardFormats.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

bool DropParkable(const QMimeData &data, const graphics::FormatRegistry &formats)
{
    const QStringList targets = data.formats();
    if (targets.contains(OwnerMarkerTarget))
        return false;
    if (!FirstRasterTarget(targets).isEmpty() || !FirstPictureTarget(targets).isEmpty())
        return true;
    if (!HasFileList(targets))
        return false;
    for (const std::filesystem::path &name : ClipboardFileNames(data)) {
        if (graphics::IsGraphicFile(formats, name.native()))
            return true;
    }
    return false;
}

SnapshotPtr DropSnapshot(const QMimeData &data)
{
    auto snapshot = std::make_shared<ClipboardSnapshot>();
    snapshot->targets = data.formats();
    for (const QString &target : CaptureTargets(snapshot->targets))
        snapshot->contents.insert(target, data.data(target));
    return snapshot;
}

DropIn::DropIn(QWidget &window, const graphics::FormatRegistry &formats, Deliver deliver)
    : QObject(&window)
    , m_formats(formats)
    , m_deliver(std::move(deliver))
{
    window.setAcceptDrops(true);
    window.installEventFilter(this);
}

bool DropIn::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *enter = static_cast<QDragEnterEvent *>(event);
        // A modal box's own loop is running: what comes in now would be parked behind it.
        // Whatever the source proposes, the answer is a copy: nothing is ever taken away from it.
        m_accepting = !QApplication::activeModalWidget() && enter->mimeData()
            && DropParkable(*enter->mimeData(), m_formats);
        [[fallthrough]];
    }
    case QEvent::DragMove: {
        auto *move = static_cast<QDragMoveEvent *>(event);
        if (m_accepting && !QApplication::activeModalWidget()) {
            move->setDropAction(Qt::CopyAction);
            move->accept();
        } else {
            move->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        m_accepting = false;
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const bool accepting = std::exchange(m_accepting, false);
        if (!accepting || QApplication::activeModalWidget() || !drop->mimeData()) {
            drop->ignore();
            return true;
        }
        // The data can be read only while the drop is handled; parking it runs afterwards, so
        // the program the picture came from hears at once that it was taken.
        SnapshotPtr snapshot = DropSnapshot(*drop->mimeData());
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        QMetaObject::invokeMethod(
            this, [this, snapshot] { m_deliver(snapshot); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}
