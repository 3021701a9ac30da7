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

    bool Offers(const QString &target) const { return targets.contains(target); }
    // Empty when the target was not fetched or did not arrive.
    QByteArray Bytes(const QString &target) const { return contents.value(target); }
};

using SnapshotPtr = std::shared_ptr<const ClipboardSnapshot>;
