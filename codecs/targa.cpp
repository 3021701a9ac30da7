#include "targa.h"

void TTargaGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeTarga(bytes), "Targa");
}

namespace codecs {

Decoded decodeTarga(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
