// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

// What the clipboard held at one change: the targets its owner offered, in the owner's order, and
// the bytes of the targets that were asked for and arrived whole within the deadline and the cap.
// Made on a worker, handed to the GUI thread, never changed after that: the capture handler reads
// this and never the live clipboard, so an owner that changes its mind or dies mid-read cannot
// mix two contents into one capture.
struct ClipboardSnapshot {
    QStringList targets;
    QHash<QString, QByteArray> contents;
    // This owner took over a clipboard that its previous owner had just left empty, as a
    // clipboard manager does to keep what was copied: what it offers may be the same copy again.
    bool takeover = false;
    // Watching was on when the clipboard changed; a change that came while it was off carries
    // no bytes and is not passed on.
    bool watched = true;

    bool Offers(const QString &target) const { return targets.contains(target); }
    // Empty when the target was not fetched or did not arrive.
    QByteArray Bytes(const QString &target) const { return contents.value(target); }
};

using SnapshotPtr = std::shared_ptr<const ClipboardSnapshot>;
