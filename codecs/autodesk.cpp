#include "autodesk.h"

void TAutodeskGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeAutodesk(bytes), "Autodesk");
}

namespace codecs {

Decoded decodeAutodesk(std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
