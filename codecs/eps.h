// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/tiff.h"

namespace codecs {

// Decodes the TIFF preview of an EPS file with a binary header; never throws.
Decoded decodeEps(std::span<const std::uint8_t> file);

} // namespace codecs

class TEPSGraphic : public TTIFFGraphic
{
public:
    std::string ClassName() const override { return "TEPSGraphic"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TEPSGraphic>(*this); }
    // Throws EInvalidGraphic when the bytes cannot be used.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);
};
