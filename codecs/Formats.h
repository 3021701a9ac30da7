// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/FormatRegistry.h"
#include "graphics/TBitmap.h"
#include "graphics/TGraphic.h"

#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// Every readable file format, registered once in the program's fixed order.
const graphics::FormatRegistry &StandardFormats();

// Decodes bytes by what they are (their signature), not by a name: PNG, BMP, TIFF, JPEG, GIF,
// WMF and EMF. Null when no reader knows them or the reader refuses them. Never throws. With
// trueColour pf32bit, PNG images come out in 32 bits straight away.
std::unique_ptr<TGraphic> DecodeBySignature(std::span<const std::uint8_t> bytes,
                                            PixelFormat trueColour = PixelFormat::pf24bit);

} // namespace codecs
