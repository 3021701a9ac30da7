// SPDX-License-Identifier: GPL-3.0-or-later
#include "XServer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

XServer::XServer()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        // -displayfd makes Xvfb pick a free display and write its number, then a newline, to this
        // descriptor.
        const std::string fd = std::to_string(pipeEnds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
            "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Closing the parent's write end lets read see end-of-file when Xvfb dies without writing,
    // rather than block.
    close(pipeEnds[1]);
    std::string number;
    char c;
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipeEnds[0]);
    if (pid < 0)
        return;
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return;
    }
    m_pid = pid;
    // A number such as 3 becomes DISPLAY=:3.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
}

XServer::~XServer()
{
    if (m_pid > 0) {
        // Only Xvfb's own pid is signalled, not a process group.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}
