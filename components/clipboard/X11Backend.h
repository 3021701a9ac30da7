// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"

#include <memory>

// The CLIPBOARD selection through our own connections to the X server named by DISPLAY: XFixes
// notices and our own window as the owner for Offer on one, the change reader's reads on the
// other, each on a thread of its own. Null when no X server with XFixes can be reached.
std::unique_ptr<ClipboardBackend> MakeX11Backend(ClipboardLimits limits = {});
