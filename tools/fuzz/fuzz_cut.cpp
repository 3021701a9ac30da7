// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/cut.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// The input as a Dr. Halo palette and image: the first byte gives the palette's length in
// units of 16 bytes, the palette follows, the rest is the CUT file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    const std::size_t paletteLength
        = std::min<std::size_t>(std::size_t {data[0]} * 16, input.size());
    codecs::decodeCut(input.subspan(paletteLength), input.first(paletteLength));
    return 0;
}
