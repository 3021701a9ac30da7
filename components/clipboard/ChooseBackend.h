// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"

#include <memory>

struct BackendChoice {
    std::unique_ptr<ClipboardBackend> backend;
    // True when this desktop shows us the clipboard only while our window is active, which
    // the user should hear about once.
    bool seesOnlyWhenActive = false;
    // True when our GNOME Shell extension was passed over because another process holds the
    // bus name it serves.
    bool extensionServesAnother = false;
};

// The backend for the running session: the desktop's background protocol on Wayland, our own
// X connection on X11, else Qt's clipboard. Call after the QGuiApplication exists.
BackendChoice ChooseBackend();
