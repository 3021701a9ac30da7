// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/rla.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The input as an RLA file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    codecs::decodeRla(std::span<const std::uint8_t>(data, size));
    return 0;
}
