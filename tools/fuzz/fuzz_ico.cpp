// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/ico.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The input as an icon or cursor file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    codecs::decodeIco(std::span<const std::uint8_t>(data, size));
    return 0;
}
