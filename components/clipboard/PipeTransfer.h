// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstddef>
#include <utility>

namespace clipboard {

// A descriptor that closes with its holder.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    { }
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    { }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void Reset();

private:
    int m_fd = -1;
};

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

// Writing to a reader that closed its pipe must cost an EPIPE, not the process: blocks SIGPIPE
// for the calling thread. DiscardPipeSignal then takes a signal such a write raised, so it never
// reaches the process later.
void BlockPipeSignal();
void DiscardPipeSignal();

// A descriptor of an eventfd that wakes a poll, and its wake-up and its clearing.
UniqueFd MakeWakeDescriptor();
void Wake(int fd);
void ClearWake(int fd);

} // namespace clipboard
