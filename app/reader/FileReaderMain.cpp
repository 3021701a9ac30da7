// SPDX-License-Identifier: GPL-3.0-or-later
// The file reader: opens, reads and decodes the image files a copied file list names, on behalf
// of the program, which runs it as a child. A file system that stops answering (a stale network
// mount, a FUSE server that hangs) can hold a thread in the kernel for ever, beyond the reach of
// any signal; here that costs only this process, which the program abandons and replaces.
#include "ReaderProtocol.h"
#include "codecs/Capture.h"
#include "codecs/Formats.h"
#include "graphics/BitmapWire.h"

#include <QGuiApplication>
#include <QtGlobal>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace {

constexpr int Channel = 0;

// Both threads write to the channel; a message is never split by the other's.
std::mutex writing;

bool sendAll(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(Channel, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

bool receiveAll(std::span<std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t got = ::recv(Channel, bytes.data(), bytes.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

std::optional<std::string> nextName()
{
    std::uint8_t length[4];
    if (!receiveAll(length))
        return std::nullopt;
    const std::uint32_t size = std::uint32_t {length[0]} | std::uint32_t {length[1]} << 8
        | std::uint32_t {length[2]} << 16 | std::uint32_t {length[3]} << 24;
    if (size > reader::MaxNameBytes)
        return std::nullopt;
    std::string name(size, '\0');
    if (!receiveAll(std::span(reinterpret_cast<std::uint8_t *>(name.data()), name.size())))
        return std::nullopt;
    return name;
}

bool answer(const std::optional<TBitmap> &bitmap)
{
    const std::lock_guard lock(writing);
    if (!bitmap) {
        const std::uint8_t nothing = reader::Nothing;
        return sendAll(std::span(&nothing, 1));
    }
    std::vector<std::uint8_t> head = graphics::BitmapWireHead(*bitmap);
    head.insert(head.begin(), reader::Bitmap);
    if (!sendAll(head))
        return false;
    for (int y = 0; y < bitmap->Height(); ++y) {
        if (!sendAll(bitmap->Row(y)))
            return false;
    }
    return true;
}

std::optional<TBitmap> load(const std::string &name)
{
    try {
        return codecs::parkedFileBitmap(codecs::StandardFormats(), std::filesystem::path(name));
    } catch (const std::exception &) {
        // Any file that cannot be used is passed over without a word, as the program would.
        return std::nullopt;
    }
}

// Says "alive" while the reading thread spends processor time: reading and decoding do, a thread
// that waits in the kernel for a file system does not.
class Heartbeat
{
public:
    explicit Heartbeat(pthread_t worker)
    {
        if (pthread_getcpuclockid(worker, &m_clock) != 0)
            m_clock = CLOCK_MONOTONIC; // then the beat only shows the process lives
        m_thread = std::thread([this] { run(); });
    }
    ~Heartbeat()
    {
        m_stop = true;
        m_thread.join();
    }
    Heartbeat(const Heartbeat &) = delete;
    Heartbeat &operator=(const Heartbeat &) = delete;

private:
    clockid_t m_clock {};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;

    std::int64_t used() const
    {
        timespec now {};
        clock_gettime(m_clock, &now);
        return std::int64_t {now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    }

    void run()
    {
        std::int64_t last = used();
        while (!m_stop) {
            std::this_thread::sleep_for(reader::AlivePeriod);
            const std::int64_t now = used();
            if (now == last)
                continue;
            last = now;
            // A beat that cannot go out now (an answer is being sent) is not needed then.
            const std::unique_lock lock(writing, std::try_to_lock);
            if (lock.owns_lock()) {
                const std::uint8_t alive = reader::Alive;
                sendAll(std::span(&alive, 1));
            }
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The program's end is ours too, even when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 0;
    // Nothing of the program's but the channel (standard input) and the standard error; the
    // standard output goes nowhere, so nothing stray can mix into the channel.
    close_range(3, ~0u, 0);

    // Metafiles draw their text with Qt's fonts, which exist only inside a GUI application. It is
    // offscreen, needing no display, and says nothing on the standard error the program shares.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QGuiApplication application(argc, argv);

    const Heartbeat heartbeat(pthread_self());
    while (const std::optional<std::string> name = nextName()) {
        if (!answer(load(*name)))
            break;
    }
    return 0;
}
