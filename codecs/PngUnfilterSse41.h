// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Only x86-64 builds have these; ask unfilterRowKernels for them.
#include <cstddef>
#include <cstdint>

namespace codecs::png {

// unfilterRowScalar's contract, four pixels at a time with SSE4.1; the processor must have it.
void unfilterRowSse41(unsigned filter, const std::uint8_t *filtered, std::size_t readable,
    unsigned channels, const std::uint8_t *above, std::uint8_t *row, std::size_t width);

void unfilterPaethPairSse41(const std::uint8_t *first, std::size_t stride, unsigned channels,
    const std::uint8_t *above, std::uint8_t *rows, std::size_t rowStride, std::size_t width);

} // namespace codecs::png
