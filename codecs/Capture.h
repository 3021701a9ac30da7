// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/FormatRegistry.h"
#include "graphics/TBitmap.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

// How what the program takes in becomes a bitmap: a copied image file, and the bytes of a
// clipboard target. The window, the thumbnail grid and imgconv all come through here, so the tool
// converts a file exactly as the program parks it.
namespace codecs {

// A copied image file as it is parked. The reader is the one formats registers for the name's
// extension; a graphic that a bitmap can take is taken in the colour format its reader produced,
// anything else (a metafile) is drawn on a white 24-bit bitmap of its size. Icons are never
// taken. Throws when the file cannot be used: the caller decides whether anyone hears why.
TBitmap parkedFileBitmap(
    const graphics::FormatRegistry &formats, const std::filesystem::path &name);

// The file's picture, of whatever kind, drawn on a white 24-bit bitmap of its size, as a
// thumbnail shows it. Throws when the file cannot be used.
TBitmap drawnFileBitmap(const graphics::FormatRegistry &formats, const std::filesystem::path &name);

// The bytes of a raster target as a device bitmap; nothing when no reader takes them as a bitmap.
// Throws only when the bitmap cannot be made.
std::optional<TBitmap> rasterBitmap(std::span<const std::uint8_t> bytes);

// The bytes of a picture target (a metafile, a GIF) drawn on a new device bitmap of the picture's
// size; nothing when no reader takes them. Throws only when the bitmap cannot be made.
std::optional<TBitmap> pictureBitmap(std::span<const std::uint8_t> bytes);

} // namespace codecs
