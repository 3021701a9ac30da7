#include "pcx.h"

void TPCXGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePcx(bytes), "PCX");
}

namespace codecs {

Decoded decodePcx(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
