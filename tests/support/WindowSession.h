// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class GnomeShellSession;
class SwaySession;

// The desktops that whole-window tests and benchmarks run the program's window on, each set up as
// the program finds it at a start there. Each runs `body` with the session and the QApplication
// made as the program makes it, and returns what `body` returns, or 2 (with a line on stderr)
// when the desktop did not start.

// Headless sway with XWayland: the window on its XWayland, chosen as the program chooses when
// DISPLAY is set, and the clipboard through data-control.
int RunOnSway(int &argc, char **argv, const std::function<int(SwaySession &)> &body);

// A private Xvfb for the window and a headless GNOME Shell with our extension, on its own bus,
// announced as a GNOME Wayland session: the clipboard through the extension.
int RunOnGnome(int &argc, char **argv, const std::function<int(GnomeShellSession &)> &body);
