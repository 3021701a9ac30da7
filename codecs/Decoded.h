// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/Errors.h"
#include "graphics/TBitmap.h"

#include <optional>
#include <string>
#include <string_view>

namespace codecs {

// What a decode function returns: the image, or an empty one and a short fixed reason.
struct Decoded
{
    TBitmap image;            // empty when the file cannot be used
    std::string_view failure; // short fixed text for tests and the debugger, never shown
};

inline Decoded failed(std::string_view why) { return {TBitmap(), why}; }

// A bitmap for a decoder to fill, or nothing when the size is not allowed or memory is short,
// so a decoder refuses instead of throwing. With Fill::None every row must be written.
inline std::optional<TBitmap> allocate(std::int64_t width, std::int64_t height, PixelFormat format,
                                       TBitmap::Fill fill = TBitmap::Fill::None)
{
    if (!SizeAllowed(width, height, format))
        return std::nullopt;
    try {
        return TBitmap(static_cast<int>(width), static_cast<int>(height), format, fill);
    } catch (const EOutOfResources &) {
        return std::nullopt;
    }
}

// The image of a decode, or EInvalidGraphic naming the format for a refusal; used by the reader
// classes, which the platform lets throw.
inline TBitmap takeImage(Decoded &&decoded, std::string_view formatName)
{
    if (decoded.image.Empty())
        throw EInvalidGraphic(std::string(formatName) + " image is not valid ("
                              + std::string(decoded.failure) + ")");
    return std::move(decoded.image);
}

} // namespace codecs
