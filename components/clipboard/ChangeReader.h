// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"
#include "components/clipboard/PipeTransfer.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace clipboard {

using Clock = std::chrono::steady_clock;

// What the read of one change is held to, and how a source learns that it is no longer wanted.
class ReadContext
{
public:
    ReadContext(Clock::time_point deadline, std::size_t cap, const std::atomic<unsigned> &generation,
        unsigned mine, int wake)
        : m_deadline(deadline)
        , m_cap(cap)
        , m_generation(generation)
        , m_mine(mine)
        , m_wake(wake)
    { }

    Clock::time_point Deadline() const { return m_deadline; }
    std::size_t Cap() const { return m_cap; }
    // True once a newer change (or the end) has made this read pointless.
    bool Interrupted() const { return m_generation.load() != m_mine; }
    // Readable when Interrupted may have turned true: for a source's own poll.
    int WakeDescriptor() const { return m_wake; }

private:
    Clock::time_point m_deadline;
    std::size_t m_cap;
    const std::atomic<unsigned> &m_generation;
    unsigned m_mine;
    int m_wake;
};

// One target's bytes as a source opens them: nothing (refused, or the wait ended), the bytes
// themselves, or a pipe that the reader reads to its end.
using OpenedTarget = std::variant<std::monostate, QByteArray, UniqueFd>;

// What a backend knows how to do for one change of owner: list the targets and open one
// target's bytes. Used on the reader's thread only, one call at a time, and released there.
class ChangeSource
{
public:
    virtual ~ChangeSource() = default;
    // The targets offered, in the owner's order; nothing when the owner did not say in time.
    virtual std::optional<QStringList> Targets(const ReadContext &context) = 0;
    virtual OpenedTarget Open(const QString &target, const ReadContext &context) = 0;
};

// The one reader of clipboard changes that every background backend feeds. A backend reports
// each change as it notices it; the reader takes the watching state at that moment, reads the
// chosen targets on a thread of its own under the deadline and the cap, drops a read that a
// newer change has superseded, and hands one snapshot per change to the GUI thread.
class ChangeReader
{
public:
    // On the GUI thread: snapshots are delivered to the thread that made the reader.
    explicit ChangeReader(ClipboardLimits limits = {});
    ~ChangeReader();
    ChangeReader(const ChangeReader &) = delete;
    ChangeReader &operator=(const ChangeReader &) = delete;

    // Changes noticed before this are what the clipboard held at start: never reported.
    void Start(TargetChooser chooser, ClipboardBackend::ChangeHandler onChange,
        WatchState watching);

    // From any thread, as each change is noticed, in order.
    // A new owner whose targets and bytes the source tells.
    void Changed(std::unique_ptr<ChangeSource> source);
    // Our own content became the clipboard: its targets are known, its bytes never read back.
    void ChangedToOwn(QStringList targets);
    // The owner went away and left the clipboard empty: nothing to park, but the owner that
    // takes the emptied clipboard over next is only keeping what was there.
    void Emptied();
    // Ends the read in flight and returns once its source is released, so that the backend may
    // tear down what the source reads through.
    void Drop();

private:
    struct Job {
        std::unique_ptr<ChangeSource> source; // null: the targets below are all there is
        QStringList targets;
        bool takeover = false;
        bool watched = true;
        Clock::time_point deadline;
        unsigned generation = 0;
    };

    ClipboardLimits m_limits;
    std::unique_ptr<QObject> m_gui = std::make_unique<QObject>();
    UniqueFd m_wake;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Job> m_next;
    bool m_busy = false;
    bool m_stop = false;
    bool m_started = false;
    std::optional<Clock::time_point> m_emptiedAt;
    std::atomic<unsigned> m_generation {0};
    TargetChooser m_chooser;
    ClipboardBackend::ChangeHandler m_onChange;
    WatchState m_watching;

    std::thread m_thread; // last: runs once everything above exists

    void post(Job job);
    void interrupt();
    void run();
    std::optional<ClipboardSnapshot> read(Job &job);
    void deliver(ClipboardSnapshot snapshot);
};

} // namespace clipboard
