// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/pcd.h"

#include <cstddef>
#include <cstdint>
#include <span>

// A whole file is 786 KB and its base image always 768 × 512, which keeps a fuzzer to a few
// dozen runs a second. So the input is taken as a Photo CD file (only a long one gets past the
// size check), and its first three bytes also choose a small even size and the turns for the
// rest taken as the stored image, which runs the same conversion thousands of times a second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    codecs::decodePcd(input);
    if (size < 3)
        return 0;
    const int width = 2 * (data[0] % 64) + 2;
    const int height = 2 * (data[1] % 64) + 2;
    codecs::decodePcdPlanes(input.subspan(3), width, height, data[2] & 3);
    return 0;
}
