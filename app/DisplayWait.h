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

// The Qt platform the window runs on.
struct WindowPlatform {
    // For QT_QPA_PLATFORM: "xcb", "wayland", or the user's own choice of a platform that needs
    // no desktop ("offscreen"); "" when no desktop answers.
    std::string name;
    std::string missing; // then a sentence for the user saying what is missing
};

// The window needs X to stay on top and to be centred, so an X display that answers is used
// whatever QT_QPA_PLATFORM names (a Wayland session's Xwayland included); where none answers, a
// Wayland compositor that does. Started at login, the program may come up before either takes
// connections: this waits up to `patience` for one the environment names to answer, trying again
// quietly every `interval`.
WindowPlatform WaitForDisplay(const DisplayEnvironment &environment,
    std::chrono::milliseconds patience, std::chrono::milliseconds interval);
