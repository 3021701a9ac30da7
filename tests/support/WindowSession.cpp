// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowSession.h"

#include "GnomeShellSession.h"
#include "SwaySession.h"
#include "XServer.h"
#include "app/Application.h"
#include "app/DisplayWait.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int RunOnSway(int &argc, char **argv, const std::function<int(SwaySession &)> &body)
{
    SwaySession sway(true);
    const std::string display = sway.Variable("DISPLAY");
    if (!sway.Running() || display.empty()) {
        std::fprintf(stderr, "headless sway with XWayland did not start\n");
        return 2;
    }
    // XWayland lets in only its own user (65534): that user lets ours in, as a desktop's session
    // does for its own programs.
    const std::string allow = "setpriv --reuid=65534 --regid=65534 --clear-groups env DISPLAY="
        + display + " xhost +si:localuser:$(id -un) >/dev/null";
    if (std::system(allow.c_str()) != 0) {
        std::fprintf(stderr, "XWayland did not let this user in\n");
        return 2;
    }
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("XAUTHORITY");
    const WindowPlatform platform = WaitForDisplay(DisplayEnvironment::FromProcess(),
        std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    setenv("QT_QPA_PLATFORM", platform.name.c_str(), 1);
    QApplication app(argc, argv);
    SetUpApplication();
    return body(sway);
}

int RunOnGnome(int &argc, char **argv, const std::function<int(GnomeShellSession &)> &body)
{
    XServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 2;
    }
    unsetenv("QT_QPA_PLATFORM");
    // The shell's bus is set for this process before anything in it uses D-Bus, which needs the
    // application first.
    QApplication app(argc, argv);
    SetUpApplication();
    GnomeShellSession shell(GNOME_EXTENSION_LEGACY);
    const std::string socket = shell.WaylandSocket();
    if (!shell.Running() || socket.empty()) {
        std::fprintf(stderr, "headless gnome-shell did not start\n");
        return 2;
    }
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    return body(shell);
}
