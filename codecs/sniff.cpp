#include "Formats.h"

namespace codecs {

std::unique_ptr<TGraphic> DecodeBySignature(std::span<const std::uint8_t>) { return nullptr; }

} // namespace codecs
