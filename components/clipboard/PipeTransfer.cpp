// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeTransfer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace clipboard {

namespace {
// Each read asks for at most this many bytes plus one, so a large target fills the buffer in steps
// of 1 MiB rather than in one allocation.
constexpr qsizetype ReadChunk = qsizetype {1} << 20;
}

// Loops until the pipe would block (More), the writer closed its end (Done), or an error or
// overflow (Failed); bytes must hold no more than cap on entry, since room is cap minus what is
// already held.
TransferStep ReadAvailable(int fd, QByteArray &bytes, std::size_t cap)
{
    for (;;) {
        const qsizetype held = bytes.size();
        const auto room = static_cast<qsizetype>(std::min<std::size_t>(
            static_cast<std::size_t>(ReadChunk), cap - static_cast<std::size_t>(held)));
        // One byte beyond the cap is asked for, so a target of exactly cap bytes still ends
        // cleanly while one byte more is refused.
        const qsizetype ask = room + 1;
        const auto limit = static_cast<qsizetype>(cap) + 1;
        // Growth at least doubles the buffer, capped at cap + 1, so many small reads do not
        // reallocate each time: with 1 MiB held and a 64 MiB cap, it reserves 2 MiB.
        if (bytes.capacity() < held + ask)
            bytes.reserve(std::max(held + ask, std::min(held * 2, limit)));
        bytes.resize(held + ask);
        const ssize_t got = read(fd, bytes.data() + held, static_cast<std::size_t>(ask));
        // Shrinks back to what actually arrived; at end of file or on an error got is not positive
        // and nothing is added.
        bytes.resize(held + std::max<qsizetype>(got, 0));
        if (got > 0) {
            if (static_cast<std::size_t>(bytes.size()) > cap)
                return TransferStep::Failed;
            continue;
        }
        if (got == 0)
            return TransferStep::Done;
        if (errno == EINTR)
            continue;
        // EAGAIN means the pipe is drained for now: the caller waits on poll and calls again with
        // the same buffer.
        return errno == EAGAIN || errno == EWOULDBLOCK ? TransferStep::More : TransferStep::Failed;
    }
}

// The caller keeps written between calls, so a partial write resumes where the previous call
// stopped.
TransferStep WriteAvailable(int fd, const QByteArray &bytes, qsizetype &written)
{
    while (written < bytes.size()) {
        const ssize_t put = write(
            fd, bytes.constData() + written, static_cast<std::size_t>(bytes.size() - written));
        if (put > 0) {
            written += put;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TransferStep::More;
        // A write of zero bytes or any other error, EPIPE included, ends the transfer.
        return TransferStep::Failed;
    }
    return TransferStep::Done;
}

void UniqueFd::Reset()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool OpenReadPipe(int ends[2])
{
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    // Only the read end becomes non-blocking; the write end is handed to the other program as it
    // is.
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    // A wider pipe is only faster; the system's limit for unprivileged users may refuse it.
    fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
    return true;
}

void BlockPipeSignal()
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

void DiscardPipeSignal()
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const timespec now {0, 0};
    // A zero timeout takes a pending SIGPIPE if there is one and otherwise returns at once.
    sigtimedwait(&pipeSignal, nullptr, &now);
}

UniqueFd MakeWakeDescriptor()
{
    // Non-blocking, so ClearWake on a counter still at zero fails with EAGAIN instead of blocking.
    return UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void Wake(int fd)
{
    const std::uint64_t one = 1;
    // Each write adds one to the counter; several wakes before a clear leave the descriptor
    // readable just once.
    [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
}

void ClearWake(int fd)
{
    std::uint64_t count;
    // One read resets the counter to zero however many wakes came; its result is ignored.
    [[maybe_unused]] const auto got = read(fd, &count, sizeof count);
}

} // namespace clipboard
