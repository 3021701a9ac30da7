// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"

#include <QString>

#include <memory>

// Our content on the CLIPBOARD selection of the X server named by DISPLAY, served from a
// connection, an unmapped window and a thread of its own. For a backend that watches the
// clipboard by other means but offers best through X: on GNOME's Xwayland the shell hands every
// target of an X owner on to Wayland programs.
class XClipboardServer
{
public:
    // Null when no X server can be reached.
    static std::unique_ptr<XClipboardServer> Connect();
    virtual ~XClipboardServer() = default;

    // Takes the selection with this content; returns at once, the serving happens on the thread.
    virtual void Offer(ClipboardContent content) = 0;
    // The name the server's window manager announces (_NET_SUPPORTING_WM_CHECK), as found at
    // the connection; empty when there is none.
    virtual QString WindowManager() const = 0;
};
