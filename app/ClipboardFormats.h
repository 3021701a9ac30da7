// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/OwnerMarker.h"

#include <QMimeData>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

// The raster targets, most wanted first: the first one offered is the clipboard's bitmap.
QString FirstRasterTarget(const QStringList &targets);

// The first picture target (metafile or GIF) in the owner's own order; empty when none.
QString FirstPictureTarget(const QStringList &targets);

// The image a capture takes: the clipboard's bitmap, else its first picture.
struct ClipboardImage {
    QString target; // empty: neither is offered
    bool bitmap = false;
};
ClipboardImage CapturedImage(const QStringList &targets);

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
