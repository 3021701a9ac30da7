// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionBus.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

SessionBus::SessionBus()
{
    // mkdtemp overwrites the six X's in place, so the template must be a writable array.
    char folder[] = "/tmp/clipstow-bus-XXXXXX";
    if (!mkdtemp(folder))
        return;
    m_runtime = folder;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        // The daemon leads a process group of its own, so the destructor's kill(-m_group) also
        // reaches the buses it starts.
        setpgid(0, 0);
        close(pipeEnds[0]);
        const std::string fd = "--print-address=" + std::to_string(pipeEnds[1]);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(),
            static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the write end closed here, read gets end-of-file if the daemon exits or exec fails
    // before writing.
    close(pipeEnds[1]);
    std::string address;
    char c;
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n')
        address += c;
    close(pipeEnds[0]);
    if (pid < 0)
        return;
    // No address: the child is stopped and reaped, m_group stays -1 and Running() is false.
    if (address.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return;
    }
    m_group = pid;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

SessionBus::~SessionBus()
{
    if (m_group > 0) {
        kill(-m_group, SIGTERM);
        waitpid(m_group, nullptr, 0);
    }
    if (!m_runtime.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }
}
