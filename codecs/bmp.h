#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <span>

namespace codecs {

// Decodes a whole BMP file (file header first); never throws.
Decoded decodeBmp(std::span<const std::uint8_t> file);

// Decodes a device-independent bitmap that starts with its information header, as the clipboard
// and icon files hold them. An icon's image is twice its height (colour image and mask); with
// iconMask the lower half alone is decoded as the image, and the AND mask stored after it turns
// the pixels it masks white (unless the pixels carry alpha of their own).
Decoded decodeDib(std::span<const std::uint8_t> dib, bool iconMask = false);

} // namespace codecs
