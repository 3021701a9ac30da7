// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <optional>
#include <span>

namespace codecs {

// Decodes a whole BMP file (file header first); never throws.
Decoded decodeBmp(std::span<const std::uint8_t> file);

// Decodes a device-independent bitmap that starts with its information header, as the clipboard
// and icon files hold them. An icon's image is twice its height (colour image and mask); with
// iconMask the lower half alone is decoded as the image, and the AND mask stored after it turns
// the pixels it masks white (unless the pixels carry alpha of their own).
Decoded decodeDib(std::span<const std::uint8_t> dib, bool iconMask = false);

// A device-independent bitmap as metafile records carry them, in 24 or 32 bits (colour tables
// resolved), with the direction its rows were stored in.
struct DibPicture {
    TBitmap bitmap;
    bool bottomUp = true; // source rectangles of bottom-up bitmaps count rows from the bottom

    // The top of a source rectangle, given in the stored rows, in the bitmap's top-down rows.
    double sourceTop(double y, double height) const
    {
        return bottomUp ? bitmap.Height() - y - height : y;
    }
};

// Decodes a packed DIB (header, colour table, bits); nullopt when it cannot be used. Colours given
// as palette indexes (usage 1) are not supported.
std::optional<DibPicture> decodeDibPicture(std::span<const std::uint8_t> dib, std::uint32_t usage);

} // namespace codecs
