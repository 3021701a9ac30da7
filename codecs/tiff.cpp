#include "tiff.h"

void TTIFFGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeTiff(bytes), "TIFF");
}

namespace codecs {

Decoded decodeTiff(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
