// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/pcx.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The input as a PCX file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    codecs::decodePcx(std::span<const std::uint8_t>(data, size));
    return 0;
}
