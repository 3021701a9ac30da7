// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChangeReader.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace clipboard {

namespace {

// A manager takes an emptied clipboard over within milliseconds of its owner going; a person
// who copies something on purpose after an owner went away takes longer than this.
constexpr auto TakeoverWindow = std::chrono::seconds {2};

// A target whose bytes come through a pipe, and what has come so far.
struct PipeRead {
    QString target;
    UniqueFd fd;
    QByteArray bytes;
};

} // namespace

ChangeReader::ChangeReader(ClipboardLimits limits)
    : m_limits(limits)
    , m_wake(MakeWakeDescriptor())
{
    m_thread = std::thread([this] { run(); });
}

ChangeReader::~ChangeReader()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        interrupt();
    }
    m_changed.notify_all();
    m_thread.join();
    m_gui.reset();
}

void ChangeReader::Start(
    TargetChooser chooser, ClipboardBackend::ChangeHandler onChange, WatchState watching)
{
    const std::lock_guard lock(m_mutex);
    m_chooser = std::move(chooser);
    m_onChange = std::move(onChange);
    m_watching = std::move(watching);
    m_started = true;
}

void ChangeReader::Changed(std::unique_ptr<ChangeSource> source)
{
    const std::lock_guard lock(m_mutex);
    if (!m_started)
        return;
    const auto now = Clock::now();
    const bool takeover = m_emptiedAt && now - *m_emptiedAt <= TakeoverWindow;
    m_emptiedAt.reset();
    post({std::move(source), {}, takeover, true, now + m_limits.deadline, 0});
}

void ChangeReader::ChangedToOwn(QStringList targets)
{
    const std::lock_guard lock(m_mutex);
    if (!m_started)
        return;
    m_emptiedAt.reset();
    post({nullptr, std::move(targets), false, true, Clock::now(), 0});
}

void ChangeReader::Emptied()
{
    const std::lock_guard lock(m_mutex);
    // A read from the owner that went away could only end in a broken-off transfer.
    m_next.reset();
    interrupt();
    if (m_started)
        m_emptiedAt = Clock::now();
}

void ChangeReader::Drop()
{
    std::unique_lock lock(m_mutex);
    m_next.reset();
    interrupt();
    m_changed.wait(lock, [this] { return !m_busy; });
}

// With the mutex held.
void ChangeReader::post(Job job)
{
    // Whether this change counts is decided now, while the clipboard is as it was changed.
    job.watched = !m_watching || m_watching();
    interrupt();
    job.generation = m_generation.load();
    m_next = std::move(job);
    m_changed.notify_all();
}

// With the mutex held.
void ChangeReader::interrupt()
{
    ++m_generation;
    Wake(m_wake.Get());
}

void ChangeReader::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_next; });
            if (m_stop) {
                m_next.reset();
                return;
            }
            job = std::move(*m_next);
            m_next.reset();
            m_busy = true;
        }
        ClearWake(m_wake.Get());
        std::optional<ClipboardSnapshot> snapshot = read(job);
        job.source.reset();
        {
            const std::lock_guard lock(m_mutex);
            m_busy = false;
            if (snapshot && m_generation.load() == job.generation)
                deliver(std::move(*snapshot));
        }
        m_changed.notify_all();
    }
}

std::optional<ClipboardSnapshot> ChangeReader::read(Job &job)
{
    ClipboardSnapshot snapshot;
    snapshot.takeover = job.takeover;
    snapshot.watched = job.watched;
    if (!job.source) {
        snapshot.targets = std::move(job.targets);
        return snapshot;
    }
    const ReadContext context(
        job.deadline, m_limits.cap, m_generation, job.generation, m_wake.Get());
    std::optional<QStringList> targets = job.source->Targets(context);
    if (context.Interrupted())
        return std::nullopt;
    if (!targets)
        return snapshot; // an owner that would not say what it holds: nothing to take
    snapshot.targets = std::move(*targets);

    QStringList wanted;
    try {
        // A change that is not watched is only listed: its bytes would never be used.
        if (job.watched && m_chooser)
            wanted = m_chooser(snapshot.targets);
    } catch (...) {
        // The chooser is the caller's; nothing it throws may end this thread.
        wanted.clear();
    }
    wanted.removeDuplicates();

    std::vector<PipeRead> pipes;
    for (const QString &target : std::as_const(wanted)) {
        if (!snapshot.targets.contains(target))
            continue;
        if (Clock::now() >= job.deadline)
            break;
        OpenedTarget opened = job.source->Open(target, context);
        if (context.Interrupted())
            return std::nullopt;
        if (auto *bytes = std::get_if<QByteArray>(&opened)) {
            if (static_cast<std::size_t>(bytes->size()) <= m_limits.cap)
                snapshot.contents.insert(target, std::move(*bytes));
        } else if (auto *fd = std::get_if<UniqueFd>(&opened)) {
            pipes.push_back({target, std::move(*fd), {}});
        }
    }

    // The pipes are read side by side: an owner may write them in any order.
    while (std::any_of(pipes.begin(), pipes.end(), [](const PipeRead &pipe) { return bool(pipe.fd); })) {
        std::vector<pollfd> watched {{m_wake.Get(), POLLIN, 0}};
        for (const PipeRead &pipe : pipes) {
            if (pipe.fd)
                watched.push_back({pipe.fd.Get(), POLLIN, 0});
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(job.deadline - Clock::now());
        if (left.count() <= 0)
            break; // what is still open did not arrive whole: left out
        if (poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        if (context.Interrupted())
            return std::nullopt;
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (!watched[i].revents)
                continue;
            for (PipeRead &pipe : pipes) {
                if (pipe.fd.Get() != watched[i].fd)
                    continue;
                const TransferStep step = ReadAvailable(pipe.fd.Get(), pipe.bytes, m_limits.cap);
                if (step == TransferStep::More)
                    break;
                if (step == TransferStep::Done)
                    snapshot.contents.insert(pipe.target, std::move(pipe.bytes));
                pipe.bytes = {};
                pipe.fd.Reset();
                break;
            }
        }
    }
    return snapshot;
}

// With the mutex held.
void ChangeReader::deliver(ClipboardSnapshot snapshot)
{
    QMetaObject::invokeMethod(
        m_gui.get(),
        [handler = m_onChange,
            shared = std::make_shared<const ClipboardSnapshot>(std::move(snapshot))] {
            if (handler)
                handler(shared);
        },
        Qt::QueuedConnection);
}

} // namespace clipboard
