#pragma once

#include "graphics/FormatRegistry.h"
#include "graphics/TGraphic.h"

#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// Every readable file format, registered once in the program's fixed order.
const graphics::FormatRegistry &StandardFormats();

// Decodes bytes by what they are (their signature), not by a name: PNG, BMP, TIFF, JPEG, GIF,
// WMF and EMF. Null when no reader knows them or the reader refuses them. Never throws.
std::unique_ptr<TGraphic> DecodeBySignature(std::span<const std::uint8_t> bytes);

} // namespace codecs
