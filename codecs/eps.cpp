// SPDX-License-Identifier: GPL-3.0-or-later
#include "eps.h"

#include "codecs/ByteReader.h"

void TEPSGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeEps(bytes), "EPS");
}

namespace codecs {

Decoded decodeEps(std::span<const std::uint8_t> file)
{
    // The DOS EPS binary header: a magic number, then the offset and length of the PostScript,
    // of a Windows metafile preview and of a TIFF preview, and a checksum, all little-endian.
    // Only the TIFF preview can be shown; the checksum is commonly 0xFFFF and is not checked.
    ByteReader in(file);
    const std::uint32_t magic = in.u32le();
    in.skip(16); // PostScript and metafile offsets and lengths
    const std::uint32_t tiffOffset = in.u32le();
    const std::uint32_t tiffLength = in.u32le();
    in.u16le(); // checksum
    if (in.failed())
        return failed(magic == 0xC6D3D0C5 ? "truncated header" : "not an EPS");
    if (magic != 0xC6D3D0C5)
        return failed("not an EPS");
    if (tiffOffset == 0 || tiffLength == 0)
        return failed("no TIFF preview");
    if (tiffOffset < in.position()
        || std::int64_t {tiffOffset} + std::int64_t {tiffLength}
            > static_cast<std::int64_t>(file.size()))
        return failed("bad preview offset");
    Decoded preview = decodeTiff(file.subspan(tiffOffset, tiffLength));
    if (preview.image.Empty())
        return failed("bad preview");
    return preview;
}

} // namespace codecs
