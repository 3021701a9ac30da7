/*
 * Holds a metafile's bytes and header size in a TMetafile and draws it by rendering the stored
 * bytes anew on each Draw call, then placing the resulting image at the target point.
 */
#include "metafile.h"

void TMetafile::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    int width = 0;
    int height = 0;
    if (!codecs::metafileSize(bytes, width, height))
        throw EInvalidGraphic("Metafile is not valid");
    // The bytes are copied only after the header check passes, so a refused load leaves the
    // earlier picture and size unchanged.
    m_data.assign(bytes.begin(), bytes.end());
    m_width = width;
    m_height = height;
}

void TMetafile::Draw(TBitmap &target, int x, int y) const
{
    codecs::takeImage(codecs::renderMetafile(m_data), "Metafile").Draw(target, x, y);
}

namespace codecs {

Decoded renderMetafile(std::span<const std::uint8_t>) { return failed("format not supported yet"); }

bool metafileSize(std::span<const std::uint8_t>, int &, int &) { return false; }

} // namespace codecs
