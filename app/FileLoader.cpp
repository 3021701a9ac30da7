// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileLoader.h"

#include "graphics/BitmapWire.h"
#include "reader/ReaderProtocol.h"

#include <QMetaObject>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// One reader process and our end of its channel. Going out of scope kills it without waiting:
// a reader stuck in the kernel ends when the kernel lets it, reaped by a thread of its own.
class ReaderProcess
{
public:
    explicit ReaderProcess(const std::filesystem::path &program)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
        const int failed = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (failed != 0) {
            ::close(ends[0]);
            m_pid = -1;
            return;
        }
        m_channel = ends[0];
        // Room for a good part of a picture per wake-up.
        const int size = 1 << 20;
        ::setsockopt(m_channel, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::fcntl(m_channel, F_SETFL, O_NONBLOCK);
    }
    ~ReaderProcess()
    {
        if (m_channel >= 0)
            ::close(m_channel);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            std::thread([pid = m_pid] { ::waitpid(pid, nullptr, 0); }).detach();
        }
    }
    ReaderProcess(const ReaderProcess &) = delete;
    ReaderProcess &operator=(const ReaderProcess &) = delete;

    bool Running() const { return m_channel >= 0; }
    int Channel() const { return m_channel; }

    // The name is small and the channel empty towards the reader, so this never waits long.
    bool Send(const std::string &name)
    {
        std::string message(4, '\0');
        const auto size = static_cast<std::uint32_t>(name.size());
        for (int i = 0; i < 4; ++i)
            message[static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
        message += name;
        std::size_t done = 0;
        while (done < message.size()) {
            const ssize_t sent
                = ::send(m_channel, message.data() + done, message.size() - done, MSG_NOSIGNAL);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN)) {
                pollfd wait {m_channel, POLLOUT, 0};
                ::poll(&wait, 1, 100);
                continue;
            }
            if (sent <= 0)
                return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    int m_channel = -1;
};

// Where each file system is mounted, to pass over the other names on a mount that stalled.
class MountTable
{
public:
    MountTable()
    {
        std::ifstream table("/proc/self/mountinfo");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            if (fields >> id >> parent >> device >> root >> point)
                m_points.push_back(unescaped(point));
        }
    }

    // The mount point the name lies under (the longest that is a leading part of it).
    std::string MountOf(const std::filesystem::path &name) const
    {
        const std::string path = name.lexically_normal().native();
        std::string best = "/";
        for (const std::string &point : m_points) {
            const bool under = path.compare(0, point.size(), point) == 0
                && (path.size() == point.size() || point == "/" || path[point.size()] == '/');
            if (under && point.size() > best.size())
                best = point;
        }
        return best;
    }

private:
    std::vector<std::string> m_points;

    // The table writes space, tab, newline and backslash as three octal digits.
    static std::string unescaped(const std::string &field)
    {
        std::string out;
        for (std::size_t i = 0; i < field.size(); ++i) {
            const std::string digits = field.substr(i + 1, 3);
            if (field[i] == '\\' && digits.size() == 3
                && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
            out += field[i];
        }
        return out;
    }
};

} // namespace

// Runs one job on the worker thread. Everything it reports goes through post, in order.
class FileLoader::Worker
{
public:
    // Stalled: the reader went silent on this file. Broken: it died or talked nonsense.
    enum class Outcome { Loaded, Nothing, Stalled, Broken, Stopped };

    Worker(const std::filesystem::path &program, std::chrono::milliseconds stall,
        const std::atomic<bool> &stop, int wake)
        : m_program(program)
        , m_stall(stall)
        , m_stop(stop)
        , m_wake(wake)
    { }

    // The outcome, and the bitmap when one loaded.
    Outcome Load(const std::filesystem::path &name, std::optional<TBitmap> &bitmap)
    {
        if (!m_reader || !m_reader->Running())
            m_reader = std::make_unique<ReaderProcess>(m_program);
        if (!m_reader->Running() || !m_reader->Send(name.native())) {
            m_reader.reset();
            return Outcome::Nothing;
        }
        m_started = Clock::now();
        m_heard = m_started;
        const Outcome outcome = answer(bitmap);
        if (outcome != Outcome::Loaded && outcome != Outcome::Nothing)
            m_reader.reset();
        return outcome;
    }

private:
    std::filesystem::path m_program;
    std::chrono::milliseconds m_stall;
    const std::atomic<bool> &m_stop;
    int m_wake;
    std::unique_ptr<ReaderProcess> m_reader;
    Clock::time_point m_started, m_heard;
    // Why the last receive failed.
    Outcome m_lost = Outcome::Broken;

    enum class Wait { Ready, Stalled, Stopped };

    // Waits until the channel has bytes, the reader has been silent too long, or we stop.
    Wait readable()
    {
        for (;;) {
            if (m_stop)
                return Wait::Stopped;
            const auto now = Clock::now();
            const auto deadline = std::min(m_heard + m_stall, m_started + FileTimeLimit);
            if (now >= deadline)
                return Wait::Stalled;
            std::array<pollfd, 2> waits {
                {{m_reader->Channel(), POLLIN, 0}, {m_wake, POLLIN, 0}}};
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(left));
            if (ready > 0 && waits[1].revents)
                return Wait::Stopped;
            if (ready > 0 && waits[0].revents)
                return Wait::Ready;
        }
    }

    // Fills bytes from the channel; false when the reader went silent, away, or we stop.
    bool receive(std::span<std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const Wait wait = readable();
            if (wait != Wait::Ready) {
                m_lost = wait == Wait::Stalled ? Outcome::Stalled : Outcome::Stopped;
                return false;
            }
            const ssize_t got = ::recv(m_reader->Channel(), bytes.data(), bytes.size(), 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                m_lost = Outcome::Broken;
                return false;
            }
            m_heard = Clock::now();
            bytes = bytes.subspan(static_cast<std::size_t>(got));
        }
        return true;
    }

    Outcome answer(std::optional<TBitmap> &bitmap)
    {
        m_lost = Outcome::Broken;
        for (;;) {
            std::uint8_t kind = 0;
            if (!receive(std::span(&kind, 1)))
                return m_lost;
            if (kind == reader::Alive)
                continue;
            if (kind == reader::Nothing)
                return Outcome::Nothing;
            if (kind != reader::Bitmap)
                return Outcome::Broken;
            std::array<std::uint8_t, graphics::BitmapWireHeaderBytes> header;
            if (!receive(header))
                return m_lost;
            bitmap = graphics::ReadBitmapWire(
                header, [this](std::span<std::uint8_t> bytes) { return receive(bytes); });
            // A header we refuse leaves its rows in the channel: that reader is done.
            return bitmap ? Outcome::Loaded : m_lost;
        }
    }
};

std::filesystem::path FileReaderProgram()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / "clipstow-file-reader";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return std::filesystem::path(CLIPSTOW_LIBEXECDIR) / "clipstow-file-reader";
}

FileLoader::FileLoader(
    std::filesystem::path readerProgram, std::chrono::milliseconds stallDeadline, QObject *parent)
    : QObject(parent)
    , m_readerProgram(std::move(readerProgram))
    , m_stallDeadline(stallDeadline)
    , m_stop(std::make_shared<std::atomic<bool>>(false))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{ }

FileLoader::~FileLoader()
{
    *m_stop = true;
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
    }
    // The worker only ever waits in poll, which the wake-up ends.
    if (m_thread.joinable())
        m_thread.join();
    if (m_wake >= 0)
        ::close(m_wake);
}

void FileLoader::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void FileLoader::Load(FileLoadJob job)
{
    if (m_busy)
        m_queued.push_back(std::move(job));
    else
        start(std::move(job));
}

void FileLoader::start(FileLoadJob job)
{
    if (m_thread.joinable())
        m_thread.join(); // the last job has posted its end already
    m_busy = true;
    m_thread = std::thread([this, job = std::move(job)] {
        const std::vector<std::filesystem::path> names = job.names();
        const auto count = static_cast<int>(names.size());
        post([this, job, count] {
            if (job.counted)
                job.counted(count);
        });
        Worker worker(m_readerProgram, m_stallDeadline, *m_stop, m_wake);
        std::optional<MountTable> mounts;
        std::set<std::string> stalledMounts;
        auto lastReport = Clock::now();
        for (int i = 0; i < count && !*m_stop; ++i) {
            const std::filesystem::path &name = names[static_cast<std::size_t>(i)];
            if (job.wanted(name)
                && (stalledMounts.empty() || !stalledMounts.contains(mounts->MountOf(name)))) {
                std::optional<TBitmap> bitmap;
                const Worker::Outcome outcome = worker.Load(name, bitmap);
                if (outcome == Worker::Outcome::Stopped)
                    return;
                if (outcome == Worker::Outcome::Stalled) {
                    if (!mounts)
                        mounts.emplace();
                    stalledMounts.insert(mounts->MountOf(name));
                }
                if (bitmap) {
                    post([this, job, loaded = std::move(*bitmap)]() mutable {
                        job.loaded(std::move(loaded));
                    });
                }
            }
            // The bar moves smoothly at a few dozen reports a second, however many names.
            const auto now = Clock::now();
            if (now - lastReport >= std::chrono::milliseconds(40) || i + 1 == count) {
                lastReport = now;
                post([this, job, handled = i + 1] {
                    if (job.progressed)
                        job.progressed(handled);
                });
            }
        }
        post([this, job] {
            m_busy = false;
            if (job.finished)
                job.finished();
            if (!m_busy && !m_queued.empty()) {
                FileLoadJob next = std::move(m_queued.front());
                m_queued.pop_front();
                start(std::move(next));
            }
        });
    });
}
