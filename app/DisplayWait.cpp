// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplayWait.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// An unset variable and an empty one both come back as "", and the callers treat them alike.
std::string Variable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Opens and closes a real connection, so an X server that refuses our authority counts as not
// answering.
bool XAnswers(const std::string &display)
{
    // xcb reads the same DISPLAY forms and authority file that Qt's X plugin will.
    xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
    const bool answered = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answered;
}

std::string WaylandSocket(const DisplayEnvironment &environment)
{
    // With WAYLAND_DISPLAY empty the default "wayland-0" is used; with XDG_RUNTIME_DIR
    // "/run/user/1000" the socket is "/run/user/1000/wayland-0".
    const std::string name
        = environment.waylandDisplay.empty() ? "wayland-0" : environment.waylandDisplay;
    // An absolute name is used as given; without a runtime folder the relative name comes back and
    // WaylandAnswers refuses it.
    if (name.front() == '/' || environment.runtimeDir.empty())
        return name;
    return environment.runtimeDir + "/" + name;
}

bool WaylandAnswers(const std::string &path)
{
    sockaddr_un address {};
    // The path must be absolute and leave room for the terminating zero in sun_path, which the
    // zeroed address supplies.
    if (path.empty() || path.front() != '/' || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A successful connect alone counts as an answer; nothing is sent over the socket.
    const bool answered
        = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

// True when QT_QPA_PLATFORM names only desktop platforms ("wayland", "xcb", "wayland-egl",
// lists such as "wayland;xcb", each maybe with options after a colon): those are ours to choose.
bool DesktopPlatforms(const std::string &platform)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(platform.find(';', start), platform.size());
        const std::string entry = platform.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        // Prefix matching lets "wayland-egl" through, while "offscreen" or an empty entry, e.g.
        // the tail of "xcb;", returns false.
        if (name.rfind("wayland", 0) != 0 && name != "xcb")
            return false;
        if (end == platform.size())
            return true;
        start = end + 1;
    }
}

} // namespace

DisplayEnvironment DisplayEnvironment::FromProcess()
{
    return {Variable("QT_QPA_PLATFORM"), Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"),
        Variable("XDG_RUNTIME_DIR")};
}

WindowPlatform WaitForDisplay(const DisplayEnvironment &environment,
    std::chrono::milliseconds patience, std::chrono::milliseconds interval)
{
    const std::string &platform = environment.qpaPlatform;
    // Any platform outside the desktop ones is passed on unchanged, with no waiting.
    if (!platform.empty() && !DesktopPlatforms(platform))
        return {platform, ""}; // offscreen and the like draw without a desktop

    // Qt's Wayland plugin looks for "wayland-0" when the session names no compositor.
    const bool wantWayland
        = !environment.waylandDisplay.empty() || platform.find("wayland") != std::string::npos;
    // X is wanted only when DISPLAY is set.
    const bool wantX = !environment.x11Display.empty();
    if (!wantWayland && !wantX)
        return {"", "no desktop to show the window on: neither WAYLAND_DISPLAY nor DISPLAY is set"};

    const std::string waylandSocket = WaylandSocket(environment);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // X is tried first in each round, so when both answer, "xcb" is chosen.
        if (wantX && XAnswers(environment.x11Display))
            return {"xcb", ""};
        if (wantWayland && WaylandAnswers(waylandSocket))
            return {"wayland", ""};
        // The deadline is checked only after a round of tries, so a patience of zero still tries
        // once.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(interval);
    }
    // Whole seconds, truncated: a patience of 1500 ms reports "waited 1 s".
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(patience).count();
    std::string missing;
    if (wantWayland)
        missing = "no Wayland compositor answers at " + waylandSocket;
    if (wantX) {
        // When both were wanted, the two clauses are joined with " and " into one sentence.
        missing += missing.empty() ? "the X display " : " and the X display ";
        missing += environment.x11Display + " does not answer";
    }
    return {"", missing + " (waited " + std::to_string(waited) + " s)"};
}
