// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"

#include <memory>

// The clipboard of a Wayland session through the data-control protocols (ext-data-control-v1 where
// the compositor offers it, else wlroots' version 2), on a connection and worker thread of our
// own, so neither a window nor the focus is needed. Null when WAYLAND_DISPLAY is unset, the
// compositor cannot be reached, or it offers neither protocol or no seat.
std::unique_ptr<ClipboardBackend> MakeWaylandBackend();
