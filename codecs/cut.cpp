#include "cut.h"

void TCUTGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path &)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeCut(bytes, {}), "Dr. Halo");
}

namespace codecs {

Decoded decodeCut(std::span<const std::uint8_t>, std::span<const std::uint8_t>)
{
    return failed("format not supported yet");
}

} // namespace codecs
