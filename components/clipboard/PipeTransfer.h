// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstddef>

namespace clipboard {

enum class TransferStep {
    More,   // the descriptor would block: wait until poll says it is ready
    Done,   // all bytes moved (reading: the writer closed its end)
    Failed, // an error, or more bytes than the cap
};

// Reads whatever a non-blocking pipe holds now and appends it to bytes, never growing bytes
// past cap.
TransferStep ReadAvailable(int fd, QByteArray &bytes, std::size_t cap);

// Writes to a non-blocking descriptor what it takes now from bytes, starting at written, and
// advances written. A reader that went away is Failed; the caller keeps SIGPIPE from killing us.
TransferStep WriteAvailable(int fd, const QByteArray &bytes, qsizetype &written);

// Opens a pipe whose ends close on exec, the read end non-blocking and widened where the system
// allows, so a large image crosses in few wake-ups. False when no pipe could be made.
bool OpenReadPipe(int ends[2]);

} // namespace clipboard
