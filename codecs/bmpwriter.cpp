#include "bmpwriter.h"

#include "graphics/Errors.h"

namespace codecs {

void encodeBmp(const TBitmap &, const graphics::ByteSink &)
{
    throw EFCreateError("BMP writing is not supported yet");
}

bool SaveBitmapToFile(const TBitmap &bitmap, const std::filesystem::path &path, graphics::Replace replace)
{
    return graphics::WriteFileAtomically(
        path, [&bitmap](const graphics::ByteSink &sink) { encodeBmp(bitmap, sink); }, replace);
}

} // namespace codecs
