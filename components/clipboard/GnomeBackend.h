// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ClipstowNames.h"
#include "components/clipboard/ClipboardBackend.h"
#include "components/clipboard/ExtensionName.h"

#include <memory>

// How Clipstow and its GNOME Shell extension find each other on the session bus. Clipstow owns
// GnomeClipstowName; the extension exports GnomeObjectPath on the shell's own connection (so it is
// reached through org.gnome.Shell), answers only the owner of GnomeClipstowName, and sends its
// Changed signal only to that name.
inline constexpr const char *GnomeClipstowName = names::BusName;
inline constexpr char GnomeShellName[] = "org.gnome.Shell";
inline constexpr const char *GnomeObjectPath = names::ExtensionPath;
inline constexpr const char *GnomeInterface = names::ExtensionInterface;

// The clipboard of a GNOME session through our shell extension: each change of the CLIPBOARD
// selection is announced with its targets, and the bytes of a chosen target come through a pipe
// we hand over, read on a worker thread. Null unless the session bus can be reached, the name
// is ours and the extension answers. The extension serves whoever holds the name: when another
// process holds it already, *nameTaken (where given) is set.
std::unique_ptr<ClipboardBackend> MakeGnomeBackend(bool *nameTaken = nullptr);
