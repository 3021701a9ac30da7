#include "jpeg.h"

void TJPEGImage::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    m_image = codecs::takeImage(codecs::decodeJpeg(bytes), "JPEG");
}

namespace codecs {

Decoded decodeJpeg(std::span<const std::uint8_t>) { return failed("format not supported yet"); }

} // namespace codecs
