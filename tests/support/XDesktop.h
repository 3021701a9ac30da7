// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

// Looks at the X server of DISPLAY the way a window manager would, from a connection of its own.
// Window ids are X's; Xlib's headers stay in the source file (their macros clash with GoogleTest).
class XDesktop
{
public:
    XDesktop();
    ~XDesktop();
    XDesktop(const XDesktop &) = delete;
    XDesktop &operator=(const XDesktop &) = delete;

    bool Open() const { return m_display != nullptr; }
    // The mapped top-level windows with this title, in stacking order.
    std::vector<unsigned long> MappedWindows(const std::string &title) const;
    // The window that holds the keyboard focus.
    unsigned long Focus() const;
    // Gives the focus to the root window, away from every program's window.
    void FocusRoot() const;

private:
    struct _XDisplay *m_display; // Xlib's Display
};
