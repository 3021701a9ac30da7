// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

// Where the desktop is, as the environment names it.
struct DisplayEnvironment {
    std::string qpaPlatform;    // QT_QPA_PLATFORM
    std::string x11Display;     // DISPLAY
    std::string waylandDisplay; // WAYLAND_DISPLAY
    std::string runtimeDir;     // XDG_RUNTIME_DIR

    static DisplayEnvironment FromProcess();
};

// Started at login, the program may come up before the X server or the Wayland compositor takes
// connections. Waits up to `patience` for one the environment names to answer, trying again
// quietly every `interval`. Returns "" once one answers (at once for platforms that need no
// display), else a sentence for the user saying what is missing.
std::string WaitForDisplay(const DisplayEnvironment &environment,
    std::chrono::milliseconds patience, std::chrono::milliseconds interval);
