// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMimeData>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

// Marks clipboard data this program put there itself, so a copy-back that a clipboard manager
// hands back later is recognised and not parked again.
inline const QString OwnerMarkerTarget = QStringLiteral("application/x-clipstow-owner");

// The raster targets, most wanted first: the first one offered is the clipboard's bitmap.
QString FirstRasterTarget(const QStringList &targets);

// The first picture target (metafile or GIF) in the owner's own order; empty when none.
QString FirstPictureTarget(const QStringList &targets);

// True when the clipboard names files (as a file manager copies them).
bool HasFileList(const QStringList &targets);

// The local file names of a file list, in list order: text/uri-list, else the first-line
// "copy"/"cut" form of x-special/gnome-copied-files. Comment lines and URIs of other schemes or
// other hosts are no names. A name keeps the bytes its URI encodes, UTF-8 or not.
std::vector<std::filesystem::path> ClipboardFileNames(const QMimeData &data);

// The local file a "file:" URI names, as bytes; empty when the URI names none.
std::string LocalFileOfUri(const QByteArray &uri);

// The targets whose bytes a capture reads, in this order: the clipboard's bitmap, else its
// first picture, then its file list. None for our own copy-back (it carries the marker).
// Safe to call from any thread.
QStringList CaptureTargets(const QStringList &offered);
