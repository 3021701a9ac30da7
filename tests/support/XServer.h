// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

// A private Xvfb for one process: it picks a free display itself (-displayfd), so several can
// run side by side. The constructor sets DISPLAY and QT_QPA_PLATFORM=xcb; the destructor stops
// the server by its process id.
class XServer
{
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool Running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};
