#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// Decodes a whole PNG file; never throws, a bad file gives an empty image and a reason.
Decoded decodePng(std::span<const std::uint8_t> file);

} // namespace codecs

class TPNGGraphic : public TBitmap
{
public:
    std::string ClassName() const override { return "TPNGGraphic"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TPNGGraphic>(*this); }
    // Throws EInvalidGraphic when the bytes cannot be used.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);
};
