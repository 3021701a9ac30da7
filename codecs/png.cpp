#include "png.h"

void TPNGGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePng(bytes), "PNG");
}

namespace codecs {

Decoded decodePng(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
