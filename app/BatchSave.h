// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Writers.h"
#include "graphics/TBitmap.h"
#include "imaging/MsOfHour.h"

#include <QString>

#include <functional>

// folder + the stamp as at least eight digits + extension.
QString StampedName(const QString &folder, int stamp, const QString &extension);

// Writes one parked bitmap with the writer into the folder (which ends in "/") under a stamped
// name with the writer's extension that no file has yet: when the stamp's name is taken, it waits
// for the next millisecond and stamps again, so a batch never replaces a file. Returns the name
// written; throws EFCreateError.
QString SaveParkedBitmap(const TBitmap &bitmap, const codecs::Writer &writer, const QString &folder,
    const std::function<TDateTime()> &clock = Now);
