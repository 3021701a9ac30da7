// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"

#include <chrono>
#include <cstddef>
#include <memory>

// How long one change may take and how big one target may be; tests shrink them.
struct ClipboardLimits {
    std::chrono::milliseconds deadline = ChangeDeadline;
    std::size_t cap = TargetSizeCap;
};

// The CLIPBOARD selection through our own connection to the X server named by DISPLAY, served
// and read on a worker thread: XFixes notices, ConvertSelection with INCR transfers, and our own
// window as the owner for Offer. Null when no X server with XFixes can be reached.
std::unique_ptr<ClipboardBackend> MakeX11Backend(ClipboardLimits limits = {});
