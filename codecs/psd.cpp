#include "psd.h"

void TPSDGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePsd(bytes), "Photoshop");
}

namespace codecs {

Decoded decodePsd(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
