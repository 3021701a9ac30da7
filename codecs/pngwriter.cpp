#include "pngwriter.h"

#include "graphics/Errors.h"

bool TPNGObject::SaveToFile(const std::filesystem::path &path, graphics::Replace replace) const
{
    return graphics::WriteFileAtomically(
        path, [this](const graphics::ByteSink &sink) { codecs::encodePng(m_image, sink); }, replace);
}

namespace codecs {

void encodePng(const TBitmap &, const graphics::ByteSink &)
{
    throw EFCreateError("PNG writing is not supported yet");
}

} // namespace codecs
