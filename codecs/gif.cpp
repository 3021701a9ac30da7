#include "gif.h"

void TGIFImage::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    m_image = codecs::takeImage(codecs::decodeGif(bytes), "GIF");
}

namespace codecs {

Decoded decodeGif(std::span<const std::uint8_t>) { return failed("format not supported yet"); }

} // namespace codecs
