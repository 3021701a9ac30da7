// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>

// A folder of our own in the user's runtime folder (a tmpfs, readable by the user alone), for the
// files that dragged pictures are handed over as. Made at the first file asked for, removed
// with everything in it when this object goes.
class DragFolder
{
public:
    DragFolder() = default;
    ~DragFolder();
    DragFolder(const DragFolder &) = delete;
    DragFolder &operator=(const DragFolder &) = delete;

    // A name for a new file in the folder, "clipstow-<stamp>.png" with the local time to the
    // millisecond, unused so far; empty when there is no runtime folder or ours cannot be made.
    std::filesystem::path NewFileName(const QString &suffix = QStringLiteral("png"));

    // Where the files are; empty before the first name.
    const std::filesystem::path &Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
