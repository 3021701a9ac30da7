// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/ppm.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The input as a Netpbm file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    codecs::decodeNetpbm(std::span<const std::uint8_t>(data, size));
    return 0;
}
