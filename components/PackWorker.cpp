// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackWorker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

// m_thread is the last member declared, so m_finished and the queues are already built when run
// starts on the new thread.
PackWorker::PackWorker(std::function<void()> finished)
    : m_finished(std::move(finished))
    , m_thread([this] { run(); })
{ }

PackWorker::~PackWorker()
{
    {
        const std::lock_guard lock(m_lock);
        // Clearing the queues under the same lock means run, once woken, sees m_stopping before it
        // could take another job; a job already running still finishes and stores its result
        // before the loop returns.
        m_stopping = true;
        m_unpackJobs.clear();
        m_packJobs.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void PackWorker::Post(Job job)
{
    {
        const std::lock_guard lock(m_lock);
        (job.packed ? m_unpackJobs : m_packJobs).push_back(std::move(job));
    }
    m_wake.notify_one();
}

void PackWorker::Cancel(Id id)
{
    const std::lock_guard lock(m_lock);
    const auto same = [id](const Job &job) { return job.id == id; };
    std::erase_if(m_unpackJobs, same);
    std::erase_if(m_packJobs, same);
    // Waking m_progress lets WaitIdle or WaitForResult return when this cancel has left nothing
    // queued or running.
    m_progress.notify_all();
}

void PackWorker::CancelAll()
{
    const std::lock_guard lock(m_lock);
    m_unpackJobs.clear();
    m_packJobs.clear();
    m_progress.notify_all();
}

std::vector<PackWorker::Result> PackWorker::TakeResults()
{
    const std::lock_guard lock(m_lock);
    // Hands over the whole list and leaves it empty, so each result is taken once.
    return std::exchange(m_results, {});
}

void PackWorker::WaitForResult()
{
    std::unique_lock lock(m_lock);
    m_progress.wait(lock, [this] {
        return !m_results.empty() || (!m_running && m_unpackJobs.empty() && m_packJobs.empty());
    });
}

void PackWorker::WaitIdle()
{
    std::unique_lock lock(m_lock);
    m_progress.wait(
        lock, [this] { return !m_running && m_unpackJobs.empty() && m_packJobs.empty(); });
}

bool PackWorker::Idle() const
{
    const std::lock_guard lock(m_lock);
    return !m_running && m_unpackJobs.empty() && m_packJobs.empty();
}

void PackWorker::run()
{
    // Below the GUI: on two cores the window must never wait for a background pack.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock,
                [this] { return m_stopping || !m_unpackJobs.empty() || !m_packJobs.empty(); });
            if (m_stopping)
                return;
            // Unpack jobs are always taken first; the pack queue is served only while the unpack
            // queue is empty.
            auto &queue = m_unpackJobs.empty() ? m_packJobs : m_unpackJobs;
            job = std::move(queue.front());
            queue.pop_front();
            // Set under the same lock as the pop, so Idle and the waits never see a job that has
            // left its queue but is not yet marked as running.
            m_running = true;
        }
        Result result;
        result.id = job.id;
        result.version = job.version;
        result.wasUnpack = job.packed != nullptr;
        try {
            if (job.packed) {
                result.unpacked = job.packed->Unpack();
            } else {
                if (job.thumbnailMaker) {
                    result.thumbnailSize = job.thumbnailSize;
                    result.thumbnail = job.thumbnailMaker(job.bitmap, job.thumbnailSize);
                }
                if (job.pack)
                    result.packed = std::make_shared<const graphics::PackedPixels>(
                        graphics::PackedPixels::Pack(job.bitmap));
            }
        } catch (const std::exception &) {
            // Memory was short: the entry stays as it is, and the GUI thread tries again later.
        }
        // The job's share of the pixels goes before the result is seen, so taking the result
        // can free them.
        job = Job();
        {
            const std::lock_guard lock(m_lock);
            m_results.push_back(std::move(result));
            m_running = false;
        }
        m_progress.notify_all();
        // Runs after the lock is released, so finished may call TakeResults or Idle without
        // deadlocking.
        if (m_finished)
            m_finished();
    }
}
