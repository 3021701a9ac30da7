#include "rla.h"

void TRLAGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeRla(bytes), "RLA");
}

namespace codecs {

Decoded decodeRla(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
