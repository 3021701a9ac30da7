// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"

#include <memory>

// How Clipstow and its GNOME Shell extension find each other on the session bus. Clipstow owns
// GnomeClipstowName; the extension exports GnomeObjectPath on the shell's own connection (so it is
// reached through org.gnome.Shell), answers only the owner of GnomeClipstowName, and sends its
// Changed signal only to that name.
inline constexpr char GnomeExtensionUuid[] = "clipstow@clipstow.example";
inline constexpr char GnomeClipstowName[] = "example.clipstow.Clipstow";
inline constexpr char GnomeShellName[] = "org.gnome.Shell";
inline constexpr char GnomeObjectPath[] = "/example/clipstow/Clipboard";
inline constexpr char GnomeInterface[] = "example.clipstow.Clipboard";

// The clipboard of a GNOME session through our shell extension: each change of the CLIPBOARD
// selection is announced with its targets, and the bytes of a chosen target come through a pipe
// we hand over, read on a worker thread. Null unless the session bus can be reached, the name
// is ours (no other Clipstow holds it) and the extension answers.
std::unique_ptr<ClipboardBackend> MakeGnomeBackend();
