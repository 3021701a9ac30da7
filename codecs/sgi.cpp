#include "sgi.h"

void TSGIGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeSgi(bytes), "SGI");
}

namespace codecs {

Decoded decodeSgi(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
