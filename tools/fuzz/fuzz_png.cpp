// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the PNG reader, both ways. Whatever the bytes, the direct path (libdeflate and
// the vector row filters) must give exactly what libpng alone gives, in 24 and 32 bits.
#include "codecs/png.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool same(const codecs::Decoded &direct, const codecs::Decoded &libpng)
{
    if (direct.failure != libpng.failure || direct.image.Width() != libpng.image.Width()
        || direct.image.Height() != libpng.image.Height()
        || direct.image.GetPixelFormat() != libpng.image.GetPixelFormat())
        return false;
    for (int y = 0; y < direct.image.Height(); ++y) {
        if (std::memcmp(direct.image.ScanLine(y), libpng.image.ScanLine(y),
                static_cast<std::size_t>(direct.image.RowBytes()))
            != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (const PixelFormat format : {PixelFormat::pf24bit, PixelFormat::pf32bit}) {
        if (!same(codecs::decodePng({data, size}, format),
                codecs::decodePngWithLibpng({data, size}, format)))
            std::abort();
    }
    return 0;
}
