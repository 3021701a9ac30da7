// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/psd.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The input as a Photoshop file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    codecs::decodePsd(std::span<const std::uint8_t>(data, size));
    return 0;
}
