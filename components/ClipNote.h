// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"
#include "graphics/Errors.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// An owner that is not a window ("Invalid class typecast").
class EInvalidCast : public Exception
{
public:
    using Exception::Exception;
};

// Tells its owner window that the clipboard's content changed, and hands the handler what the
// clipboard held at that change. X keeps no viewer chain: the notices and the content come from
// a backend chosen at start, which reads off the GUI thread where the desktop allows it.
class TClipNote : public QObject
{
public:
    // No owner: inert, never raises. An owner that is no widget: throws EInvalidCast. A widget:
    // watches until the owner is destroyed. Active starts false. chooser names the targets whose
    // bytes each change needs (none when empty); backend is chosen for the session when null.
    explicit TClipNote(QObject *owner, TargetChooser chooser = {},
        std::unique_ptr<ClipboardBackend> backend = nullptr);
    ~TClipNote() override;

    // When false, changes are not passed to OnClipboardChange; watching goes on. What counts is
    // its state when the clipboard changed: a change made while it was false is never passed on,
    // one made while it was true always is. Read by the backend's thread as each change comes.
    std::atomic<bool> Active = false;
    // Raised with the notifier as sender, on the GUI thread: the handler must not throw.
    std::function<void(QObject *sender)> OnClipboardChange;

    bool Watching() const { return static_cast<bool>(m_backend); }
    // The content of the change being handled; null outside OnClipboardChange.
    SnapshotPtr Snapshot() const { return m_snapshot; }
    // Puts our own content on the clipboard, served without blocking the caller. Does nothing
    // while inert.
    void Offer(ClipboardContent content);
    // Hands content that reached the program by another road (a drop) to OnClipboardChange as if
    // the clipboard had changed to it, whether Active is on or not: it is captured by the same
    // rules as a copy.
    void Deliver(SnapshotPtr snapshot);
    // How many times another program has changed the clipboard (watched or not; our own copy-backs
    // do not count): a copy-back that finds this moved on since it was asked for is too late.
    std::uint64_t ForeignChanges() const { return m_foreignChanges; }
    // The backend's short name ("x11", "wayland", "qt"); empty while inert.
    QString BackendName() const;
    // True when this desktop lets us see the clipboard only while our window is active.
    bool SeesOnlyWhenActive() const { return m_seesOnlyWhenActive; }
    // True when our GNOME Shell extension serves another process, which holds Clipstow's name.
    bool ExtensionServesAnother() const { return m_extensionServesAnother; }

private:
    std::unique_ptr<ClipboardBackend> m_backend;
    QMetaObject::Connection m_ownerGone;
    SnapshotPtr m_snapshot;
    bool m_seesOnlyWhenActive = false;
    bool m_extensionServesAnother = false;
    std::uint64_t m_foreignChanges = 0;

    void Unhook();
    void changed(SnapshotPtr snapshot);
    void handOver(SnapshotPtr snapshot);
};
