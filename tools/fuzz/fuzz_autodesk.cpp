// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/autodesk.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The input as an Animator PIC or CEL file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    codecs::decodeAutodesk(std::span<const std::uint8_t>(data, size));
    return 0;
}
