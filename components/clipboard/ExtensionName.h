// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ClipstowNames.h"

// The UUID of our GNOME Shell extension, as the user switches it on ("gnome-extensions enable").
inline constexpr const char *GnomeExtensionUuid = names::ExtensionUuid;
