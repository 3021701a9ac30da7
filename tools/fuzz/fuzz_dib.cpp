// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/bmp.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The input as a DIB from the clipboard, then as an icon's image with its mask.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    codecs::decodeDib(bytes);
    codecs::decodeDib(bytes, true);
    return 0;
}
