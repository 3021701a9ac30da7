// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/PixelPack.h"
#include "graphics/TBitmap.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Makes a thumbnail whose longer side is size; an empty bitmap when it cannot.
using ThumbnailMaker = TBitmap (*)(const TBitmap &bitmap, int size);

// One background thread, below the GUI's priority, that packs and unpacks parked images. It
// never touches the parked list: it gets what it needs in the job (a copy of the bitmap, which
// shares the pixels; or the packed form, which is immutable) and hands back a result that the
// GUI thread takes when it next looks. Unpacking goes before packing.
class PackWorker
{
public:
    using Id = std::uint64_t;

    struct Job {
        Id id = 0;
        unsigned version = 0; // the entry's content it was made from
        TBitmap bitmap;       // to pack, or to make a thumbnail of
        bool pack = true;
        std::shared_ptr<const graphics::PackedPixels> packed; // to unpack, when set
        ThumbnailMaker thumbnailMaker = nullptr;              // with packing: a thumbnail too
        int thumbnailSize = 0;
    };
    struct Result {
        Id id = 0;
        unsigned version = 0;
        std::shared_ptr<const graphics::PackedPixels> packed; // packing: null when it failed or
                                                              // was not asked for
        TBitmap thumbnail;                                    // packing: empty when none
        int thumbnailSize = 0;                                // 0 when none was asked for
        std::optional<TBitmap> unpacked;                      // unpacking: empty when it failed
        bool wasUnpack = false;
    };

    // finished runs on the worker after each result is ready (to wake the GUI thread).
    explicit PackWorker(std::function<void()> finished = {});
    // Drops the jobs not started and waits for the one running.
    ~PackWorker();
    PackWorker(const PackWorker &) = delete;
    PackWorker &operator=(const PackWorker &) = delete;

    void Post(Job job);
    // Drops the jobs of this entry that have not started.
    void Cancel(Id id);
    void CancelAll();
    // The results ready so far, oldest first.
    std::vector<Result> TakeResults();
    // Blocks until a result is ready or nothing is queued or running.
    void WaitForResult();
    // Blocks until nothing is queued or running.
    void WaitIdle();
    bool Idle() const;

private:
    void run();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_progress;
    std::deque<Job> m_unpackJobs;
    std::deque<Job> m_packJobs;
    std::vector<Result> m_results;
    bool m_running = false;
    bool m_stopping = false;
    std::function<void()> m_finished;
    std::thread m_thread;
};
