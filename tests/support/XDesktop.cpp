// SPDX-License-Identifier: GPL-3.0-or-later
#include "XDesktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

// A null name opens the display named by DISPLAY; m_display is null on failure, and Open() reports
// it.
XDesktop::XDesktop()
    : m_display(XOpenDisplay(nullptr))
{ }

XDesktop::~XDesktop()
{
    if (m_display)
        XCloseDisplay(m_display);
}

std::vector<unsigned long> XDesktop::MappedWindows(const std::string &title) const
{
    std::vector<unsigned long> found;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    // The root's children come back bottom to top, which gives the stacking order of the result.
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // Unmapped windows, and those under an unmapped parent, are not IsViewable and are
        // skipped.
        if (!XGetWindowAttributes(m_display, children[i], &attributes)
            || attributes.map_state != IsViewable)
            continue;
        char *name = nullptr;
        // XFetchName reads WM_NAME only; a window without one is skipped.
        if (XFetchName(m_display, children[i], &name) && name) {
            if (title == name)
                found.push_back(children[i]);
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

unsigned long XDesktop::Focus() const
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus;
}

void XDesktop::FocusRoot() const
{
    XSetInputFocus(m_display, DefaultRootWindow(m_display), RevertToParent, CurrentTime);
    // XSync waits until the server has handled the change, so a following Focus() sees the root.
    XSync(m_display, False);
}
