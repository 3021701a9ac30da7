// SPDX-License-Identifier: GPL-3.0-or-later
#include "DragFolder.h"

#include <QDateTime>
#include <QFile>

#include <stdlib.h>

#include <system_error>

DragFolder::~DragFolder()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path DragFolder::NewFileName(const QString &suffix)
{
    if (m_path.empty()) {
        // Only the runtime folder is promised to be private and in memory; without it no file
        // is offered rather than one left on a disk.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !std::filesystem::path(runtime.toStdString()).is_absolute())
            return {};
        // mkdtemp makes the folder with mode 0700 under a name nobody can take first.
        QByteArray pattern = runtime + "/clipstow-drag-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return {};
        m_path = pattern.toStdString();
    }
    const QString stamp
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    for (int n = 1;; ++n) {
        const QString name = n == 1
            ? QStringLiteral("clipstow-%1.%2").arg(stamp, suffix)
            : QStringLiteral("clipstow-%1-%2.%3").arg(stamp).arg(n).arg(suffix);
        const std::filesystem::path file = m_path / QFile::encodeName(name).toStdString();
        std::error_code error;
        if (!std::filesystem::exists(file, error))
            return file;
    }
}
