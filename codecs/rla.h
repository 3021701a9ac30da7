// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// Decodes a whole RLA file; never throws, a bad file gives an empty image and a reason.
Decoded decodeRla(std::span<const std::uint8_t> file);

} // namespace codecs

class TRLAGraphic : public TBitmap
{
public:
    std::string ClassName() const override { return "TRLAGraphic"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TRLAGraphic>(*this); }
    // Throws EInvalidGraphic when the bytes cannot be used.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);
};
