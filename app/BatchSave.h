#pragma once

#include "graphics/TBitmap.h"
#include "imaging/MsOfHour.h"

#include <QString>

#include <functional>

// Which writer a batch save uses; chosen by the batch-save dialog.
enum class TGraphicClass { None, TBitmap, TJPEGImage, TPNGObject };

// ".bmp", ".jpg", or ".png" for anything else.
QString SaveExtension(TGraphicClass graphicClass);

// folder + the stamp as at least eight digits + extension.
QString StampedName(const QString &folder, int stamp, const QString &extension);

// Writes one parked bitmap into the folder (which ends in "/") under a stamped name that no file
// has yet: when the stamp's name is taken, it waits for the next millisecond and stamps again,
// so a batch never replaces a file. Returns the name written; throws EFCreateError.
QString SaveParkedBitmap(const TBitmap &bitmap, TGraphicClass graphicClass, const QString &folder,
    const std::function<TDateTime()> &clock = Now);
