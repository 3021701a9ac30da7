// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ClipboardSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>

// Which of the offered targets (in the owner's order) a change needs the bytes of. Called on the
// backend's worker thread, so it must not touch shared state.
using TargetChooser = std::function<QStringList(const QStringList &offered)>;

// Our own content for the clipboard, in the order the targets are offered.
using ClipboardContent = QList<QPair<QString, QByteArray>>;

// One per change: an owner that stalls or sends slowly costs at most this, never more.
inline constexpr std::chrono::milliseconds ChangeDeadline {2000};
// Bytes of one target above this are refused rather than held.
inline constexpr std::size_t TargetSizeCap = std::size_t {512} << 20;

// How long one change may take and how big one target may be; tests shrink them.
struct ClipboardLimits {
    std::chrono::milliseconds deadline = ChangeDeadline;
    std::size_t cap = TargetSizeCap;
};

// Asked as each change is noticed, on the thread that noticed it: whether that change is watched.
// What counts is the state when the clipboard changed, not when its bytes came.
using WatchState = std::function<bool()>;

// Watches the desktop's clipboard selection (never the primary selection) and hands one snapshot
// per change to the GUI thread. Reads run off the GUI thread under ChangeDeadline and
// TargetSizeCap; a newer change supersedes a read in flight, so the newest content is read and
// no change is reported twice. What the clipboard holds when Start is called is not a change.
class ClipboardBackend
{
public:
    using ChangeHandler = std::function<void(SnapshotPtr)>;

    virtual ~ClipboardBackend() = default;

    // Begins watching; onChange then runs on the GUI thread, once per change, in order. The
    // snapshot of a change that came while watching said no carries its targets alone.
    virtual void Start(TargetChooser chooser, ChangeHandler onChange, WatchState watching = {}) = 0;
    // Takes the clipboard with our own content, answered off the GUI thread until another
    // owner takes over. Never blocks the caller on a reader.
    virtual void Offer(ClipboardContent content) = 0;
    // A short name for diagnostics and tests ("x11", "wayland", "gnome", "qt").
    virtual const char *Name() const = 0;
};
