#include "eps.h"

void TEPSGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeEps(bytes), "EPS");
}

namespace codecs {

Decoded decodeEps(std::span<const std::uint8_t>) { return failed("format not supported yet"); }

} // namespace codecs
