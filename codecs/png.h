// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// Decodes a whole PNG file; never throws, a bad file gives an empty image and a reason. Grey and
// palette images without transparency stay 8-bit with their colour table (a grey ramp or the
// palette); all others become 24-bit, alpha and tRNS composited over white. 16-bit samples are
// rounded to 8 bits. A file whose image data is cut short is refused. With trueColour pf32bit
// the true-colour images come out in 32 bits (the fourth byte 0), as the screen wants them,
// without a second pass.
Decoded decodePng(std::span<const std::uint8_t> file,
                  PixelFormat trueColour = PixelFormat::pf24bit);

// The same through libpng alone, without the direct path for the common kinds of image that
// decodePng takes first: the reference that path must match pixel for pixel.
Decoded decodePngWithLibpng(
    std::span<const std::uint8_t> file, PixelFormat trueColour = PixelFormat::pf24bit);

} // namespace codecs

class TPNGGraphic : public TBitmap
{
public:
    std::string ClassName() const override { return "TPNGGraphic"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TPNGGraphic>(*this); }
    // Throws EInvalidGraphic when the bytes cannot be used. trueColour as for decodePng.
    void LoadFromBytes(
        std::span<const std::uint8_t> bytes, PixelFormat trueColour = PixelFormat::pf24bit);
};
