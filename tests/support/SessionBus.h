// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <string>

// A private D-Bus session bus for one process, with what it starts on demand (the accessibility
// bus and its registry among them) in one process group and a runtime folder of its own, where
// the accessibility bus puts its socket. The constructor sets DBUS_SESSION_BUS_ADDRESS and
// XDG_RUNTIME_DIR, so it must come before anything in the process uses the bus; the destructor
// stops the whole group by its id and removes the folder.
class SessionBus
{
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    bool Running() const { return m_group > 0; }

private:
    std::string m_runtime;
    pid_t m_group = -1;
};
