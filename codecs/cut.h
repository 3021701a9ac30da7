// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace codecs {

// Decodes a Dr. Halo CUT file; palette holds the bytes of its .pal file, or is empty for grey
// levels. Never throws.
Decoded decodeCut(std::span<const std::uint8_t> file, std::span<const std::uint8_t> palette);

} // namespace codecs

class TCUTGraphic : public TBitmap
{
public:
    std::string ClassName() const override { return "TCUTGraphic"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TCUTGraphic>(*this); }
    // Reads the palette from the .pal file beside path (its name compared without case), when
    // there is one. Throws EInvalidGraphic when the bytes cannot be used.
    void LoadFromBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path &path = {});
};
