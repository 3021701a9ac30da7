// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <thread>

struct wl_display;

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

private:
    wl_display *m_display = nullptr;
    std::string m_runtimeDir;
    std::thread m_thread;
};
