// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchSave.h"

#include "graphics/Errors.h"

#include <filesystem>
#include <thread>

namespace {

// A full hour of names: past that every stamp has been tried.
constexpr int MaxAttempts = 3600000;

} // namespace

// With folder "/tmp/", stamp 1234 and extension ".png" the name is "/tmp/00001234.png"; stamps of
// more than eight digits keep all their digits.
QString StampedName(const QString &folder, int stamp, const QString &extension)
{
    return folder + QStringLiteral("%1").arg(stamp, 8, 10, QLatin1Char('0')) + extension;
}

QString SaveParkedBitmap(const TBitmap &bitmap, const codecs::Writer &writer, const QString &folder,
    const std::function<TDateTime()> &clock)
{
    // The writer's extension is taken as Latin-1 and used for every name tried, so only the stamp
    // part ever changes.
    const QString extension = QString::fromLatin1(writer.extension);
    int stamp = MsOfHour(clock());
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        const QString name = StampedName(folder, stamp, extension);
        // With Replace::No an existing file is left alone, and any false result counts as a taken
        // name that calls for the next stamp.
        if (codecs::SaveWithWriter(
                writer, bitmap, std::filesystem::path(name.toStdString()), graphics::Replace::No))
            return name;
        const int taken = stamp;
        // Polls every 100 µs until the clock gives a stamp other than the one that failed, so no
        // name is tried twice in a row.
        while ((stamp = MsOfHour(clock())) == taken)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // After every attempt has failed, the error names the stamp current at that moment.
    throw EFCreateError("Cannot create file \""
        + StampedName(folder, stamp, extension).toStdString() + "\". File exists");
}
