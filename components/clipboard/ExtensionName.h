#pragma once

// The UUID of our GNOME Shell extension, as the user switches it on ("gnome-extensions enable").
inline constexpr char GnomeExtensionUuid[] = "clipstow@clipstow.example";
