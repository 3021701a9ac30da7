// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplayWait.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::string Variable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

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
    const std::string name
        = environment.waylandDisplay.empty() ? "wayland-0" : environment.waylandDisplay;
    if (name.front() == '/' || environment.runtimeDir.empty())
        return name;
    return environment.runtimeDir + "/" + name;
}

bool WaylandAnswers(const std::string &path)
{
    sockaddr_un address {};
    if (path.empty() || path.front() != '/' || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered
        = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

} // namespace

DisplayEnvironment DisplayEnvironment::FromProcess()
{
    return {Variable("QT_QPA_PLATFORM"), Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"),
        Variable("XDG_RUNTIME_DIR")};
}

std::string WaitForDisplay(const DisplayEnvironment &environment,
    std::chrono::milliseconds patience, std::chrono::milliseconds interval)
{
    const std::string &platform = environment.qpaPlatform;
    const bool anyPlatform = platform.empty();
    const bool allowsWayland = anyPlatform || platform.find("wayland") != std::string::npos;
    const bool allowsX = anyPlatform || platform.find("xcb") != std::string::npos;
    if (!allowsWayland && !allowsX)
        return ""; // offscreen and the like draw without a desktop

    // Qt tries Wayland only where the session names a compositor, and X where it names a display.
    const bool wantWayland = allowsWayland && (!environment.waylandDisplay.empty() || !anyPlatform);
    const bool wantX = allowsX && (!environment.x11Display.empty());
    if (!wantWayland && !wantX)
        return "no desktop to show the window on: neither WAYLAND_DISPLAY nor DISPLAY is set";

    const std::string waylandSocket = WaylandSocket(environment);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if ((wantWayland && WaylandAnswers(waylandSocket))
            || (wantX && XAnswers(environment.x11Display)))
            return "";
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(interval);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(patience).count();
    std::string missing;
    if (wantWayland)
        missing = "no Wayland compositor answers at " + waylandSocket;
    if (wantX) {
        missing += missing.empty() ? "the X display " : " and the X display ";
        missing += environment.x11Display + " does not answer";
    }
    return missing + " (waited " + std::to_string(waited) + " s)";
}
