// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <thread>

struct wl_display;
struct wl_event_source;

// A small compositor of our own that offers a seat and, unless told otherwise, nothing but
// ext_data_control_manager_v1, and plays the compositor's part of that protocol: it keeps the
// selection, introduces it to every device, cancels a replaced source and forwards each receive
// to the source as a send. It runs on its own thread in a fresh runtime folder; the constructor
// points XDG_RUNTIME_DIR and WAYLAND_DISPLAY of this process at it.
class ExtCompositor
{
public:
    explicit ExtCompositor(bool offerDataControl = true);
    ~ExtCompositor();
    ExtCompositor(const ExtCompositor &) = delete;
    ExtCompositor &operator=(const ExtCompositor &) = delete;

    bool Running() const { return m_thread.joinable(); }
    // Tells every data-control device there is now that it is no longer valid (finished), as a
    // compositor does when their seat goes; returns once the compositor has sent it.
    void FinishDevices();

private:
    wl_display *m_display = nullptr;
    int m_finish = -1; // an eventfd the compositor's thread listens on
    wl_event_source *m_finishSource = nullptr;
    std::string m_runtimeDir;
    std::thread m_thread;
};
