// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Decoded.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// Decodes a whole Photo CD file; never throws, a bad file gives an empty image and a reason.
Decoded decodePcd(std::span<const std::uint8_t> file);

// Bytes of a stored YCC image of an even width and height: each pair of rows is kept as its two
// luma rows, then one row of each chroma plane at half the width.
constexpr std::size_t pcdPlanesBytes(int width, int height)
{
    return static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height / 2);
}

// Turns a stored YCC image (a file's base image is 768 × 512) into an upright bitmap after the
// given quarter turns counter-clockwise. The fuzz target drives it at small sizes.
Decoded decodePcdPlanes(std::span<const std::uint8_t> planes, int width, int height, int turns);

} // namespace codecs

class TPCDGraphic : public TBitmap
{
public:
    std::string ClassName() const override { return "TPCDGraphic"; }
    std::unique_ptr<TGraphic> Clone() const override
    {
        return std::make_unique<TPCDGraphic>(*this);
    }
    // Throws EInvalidGraphic when the bytes cannot be used.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);
};
