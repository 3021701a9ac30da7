#include "ico.h"

void TIcon::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    m_image = codecs::takeImage(codecs::decodeIco(bytes), "Icon");
}

namespace codecs {

Decoded decodeIco(std::span<const std::uint8_t>) { return failed("format not supported yet"); }

} // namespace codecs
