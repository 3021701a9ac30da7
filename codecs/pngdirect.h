// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/TBitmap.h"

#include <cstdint>
#include <optional>
#include <span>

namespace codecs::png {

// Decodes what screenshots nearly always are, 8-bit RGB or RGBA without interlacing or a
// transparency chunk, in one inflate of the whole image data and vector row filters, straight
// into the bitmap decodePng makes of it. Nothing when the file is of another kind or anything in
// it is out of the ordinary (a checksum, a chunk libpng would object to, a stream that does not
// give exactly the image); libpng then decides, so every file reads as it reads through libpng.
// The caller has checked the signature and that the size is allowed.
std::optional<TBitmap> decodeDirect(std::span<const std::uint8_t> file, PixelFormat trueColour);

} // namespace codecs::png
