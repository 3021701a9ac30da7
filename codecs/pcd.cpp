#include "pcd.h"

void TPCDGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePcd(bytes), "Photo CD");
}

namespace codecs {

Decoded decodePcd(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
