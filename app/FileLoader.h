// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/TBitmap.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// A file that does not answer for this long (a stalled mount, a read that blocks) is passed over.
inline constexpr std::chrono::milliseconds FileStallDeadline {2000};
// However busy its reader keeps, no file takes longer than this.
inline constexpr std::chrono::milliseconds FileTimeLimit {30000};

// The program that opens, reads and decodes copied files for us: beside our own executable (a
// build tree), else where the package installs it.
std::filesystem::path FileReaderProgram();

// What one load of a file list tells the GUI thread, in this order: the number of names, then
// for each bitmap that loaded, the bitmap, and progress (names handled so far) now and then, the
// last time with all of them, and at the end Finished. Names and wanted run on the worker.
struct FileLoadJob {
    std::function<std::vector<std::filesystem::path>()> names;
    std::function<bool(const std::filesystem::path &)> wanted;
    std::function<void(int count)> counted;
    std::function<void(TBitmap bitmap)> loaded;
    std::function<void(int handled)> progressed;
    std::function<void()> finished;
};

// Loads copied image files off the GUI thread, through a reader process of our own: a file system
// that stops answering can hold a thread in the kernel for ever, and only a process can be
// abandoned then and the program still end. Each file gets FileStallDeadline of silence; a reader
// that goes silent is left behind, a new one takes the rest of the list, and other names on the
// mount that stalled are passed over. The GUI thread only takes finished results.
class FileLoader : public QObject
{
public:
    explicit FileLoader(std::filesystem::path readerProgram = FileReaderProgram(),
        std::chrono::milliseconds stallDeadline = FileStallDeadline, QObject *parent = nullptr);
    // Stops at once: the reader is killed and left behind, nothing more is reported.
    ~FileLoader() override;
    FileLoader(const FileLoader &) = delete;
    FileLoader &operator=(const FileLoader &) = delete;

    // Starts a load, or queues it behind the one running.
    void Load(FileLoadJob job);
    // From Load until just before the last queued job's finished runs.
    bool Busy() const { return m_busy; }

private:
    class Worker;

    std::filesystem::path m_readerProgram;
    std::chrono::milliseconds m_stallDeadline;
    bool m_busy = false;
    std::shared_ptr<std::atomic<bool>> m_stop;
    int m_wake = -1; // eventfd that ends the worker's waits
    std::thread m_thread;
    std::deque<FileLoadJob> m_queued;

    void start(FileLoadJob job);
    void post(std::function<void()> call);
};
