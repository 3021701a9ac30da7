// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

// A headless sway of its own for one test program: started as the unprivileged user 65534 (sway
// refuses root) in a fresh runtime folder owned by that user, with the pixman renderer and no
// input devices. The constructor returns once the session runs and points XDG_RUNTIME_DIR and
// WAYLAND_DISPLAY of this process at it, so the backend and the programs we start find it (root
// may use the user's socket). The destructor stops sway by its process id.
class SwaySession
{
public:
    explicit SwaySession(bool withXwayland = false);
    ~SwaySession();
    SwaySession(const SwaySession &) = delete;
    SwaySession &operator=(const SwaySession &) = delete;

    bool Running() const { return m_pid > 0; }
    // A variable of the session's own environment (DISPLAY of its XWayland, for one), or "".
    std::string Variable(const std::string &name) const;
    // Runs swaymsg with these arguments against this session; true when it succeeded.
    bool Message(const std::string &command) const;
    // What swaymsg -t type answers ("get_tree": the windows), or "" when it fails.
    std::string Query(const std::string &type) const;

private:
    pid_t m_pid = -1;
    std::string m_runtimeDir;
    std::map<std::string, std::string> m_environment;
};
