// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WaitFor.h"

#include <QProcess>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// A real FUSE mount (tests/support/stallfs.py) whose files stop answering: open.png never
// opens, read.png never gives more than its first bytes. Whatever is stuck in it is released
// when the mount goes: the kernel's connection is aborted, then the server ends.
class StallingMount
{
public:
    StallingMount()
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return;
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(SOURCE_DIR "/tests/support/stallfs.py"), m_folder.path()});
        if (!m_server.waitForStarted())
            return;
        const std::filesystem::path folder = m_folder.path().toStdString();
        m_ready = WaitFor([&] {
            struct stat inside {}, outside {};
            return ::stat(folder.c_str(), &inside) == 0
                && ::stat(folder.parent_path().c_str(), &outside) == 0
                && inside.st_dev != outside.st_dev;
        }) && m_server.state() == QProcess::Running;
    }
    ~StallingMount()
    {
        const std::filesystem::path folder = m_folder.path().toStdString();
        struct stat inside {};
        if (m_ready && ::stat(folder.c_str(), &inside) == 0) {
            // Requests already sent are answered only when the connection is aborted.
            if (::access("/sys/fs/fuse/connections", F_OK) == 0
                && std::filesystem::is_empty("/sys/fs/fuse/connections"))
                ::mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);
            std::ofstream("/sys/fs/fuse/connections/" + std::to_string(minor(inside.st_dev))
                + "/abort")
                << "1";
        }
        m_server.kill();
        m_server.waitForFinished();
        ::umount2(folder.c_str(), MNT_DETACH);
    }
    StallingMount(const StallingMount &) = delete;
    StallingMount &operator=(const StallingMount &) = delete;

    // False where FUSE cannot be mounted (no /dev/fuse, no fusepy): the test is skipped.
    bool Ready() const { return m_ready; }
    std::filesystem::path OpenStalls() const { return path("open.png"); }
    std::filesystem::path ReadStalls() const { return path("read.png"); }
    // Waits until someone has opened the file of that name in the mount.
    bool WaitForOpen(const char *name, int milliseconds = PatientMilliseconds)
    {
        return WaitFor(
            [&] {
                m_log += m_server.readAllStandardOutput();
                return m_log.contains(QByteArray("open /") + name + "\n");
            },
            milliseconds);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_server;
    bool m_ready = false;
    QByteArray m_log;

    std::filesystem::path path(const char *name) const
    {
        return std::filesystem::path(m_folder.path().toStdString()) / name;
    }
};
