#include "jpeg.h"

#include "graphics/Errors.h"

bool TJPEGImage::SaveToFile(const std::filesystem::path &path, graphics::Replace replace) const
{
    return graphics::WriteFileAtomically(
        path, [this](const graphics::ByteSink &sink) { codecs::encodeJpeg(m_image, sink); }, replace);
}

namespace codecs {

void encodeJpeg(const TBitmap &, const graphics::ByteSink &)
{
    throw EFCreateError("JPEG writing is not supported yet");
}

} // namespace codecs
