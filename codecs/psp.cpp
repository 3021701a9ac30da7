#include "psp.h"

void TPSPGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePsp(bytes), "Paint Shop Pro");
}

namespace codecs {

Decoded decodePsp(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
