#include "ppm.h"

void TPPMGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeNetpbm(bytes), "Netpbm");
}

namespace codecs {

Decoded decodeNetpbm(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
