// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecs::png {

// Undoes a PNG row filter (0 none, 1 sub, 2 up, 3 average, 4 Paeth; the caller has refused any
// other) for an 8-bit RGB (channels 3) or RGBA (channels 4) row of width pixels. The row is
// rebuilt as 4-byte pixels in blue, green, red, alpha order, the alpha byte 0 for RGB, which is
// the screen's 32-bit layout; above is the previous row so rebuilt (all zeros for the first).
// The filters work on each byte alone, so reordering the bytes before undoing them changes
// nothing, and a fourth byte that is 0 in the row and above stays 0 under every filter.
//
// filtered holds the row's bytes after its filter byte; readable (at least width * channels)
// counts the bytes from there that may be read, as whole 16-byte loads reach past the row.
// row may start in the same buffer as filtered, at least width bytes before it: no byte is
// written before every filtered byte it covers has been read, which lets an RGB image be inflated
// into the end of its own 32-bit bitmap and rebuilt in place.
using UnfilterRow = void (*)(unsigned filter, const std::uint8_t *filtered, std::size_t readable,
    unsigned channels, const std::uint8_t *above, std::uint8_t *row, std::size_t width);

// The plain loops: the reference every faster kernel must match byte for byte.
void unfilterRowScalar(unsigned filter, const std::uint8_t *filtered, std::size_t readable,
    unsigned channels, const std::uint8_t *above, std::uint8_t *row, std::size_t width);
// The same for the pixels from first to width, those before first already rebuilt; the faster
// kernels finish a row with it.
void unfilterPixelsScalar(unsigned filter, const std::uint8_t *filtered, unsigned channels,
    const std::uint8_t *above, std::uint8_t *row, std::size_t first, std::size_t width);

// Two consecutive rows that both use the Paeth filter, rebuilt together: first points at the
// first row's filtered bytes (after its filter byte), the second row's lie stride bytes further;
// the rebuilt rows go to rows, rowStride bytes apart. Every filtered byte of both, and the filter
// byte between them, is read before anything at or past it is written, provided both rebuilt
// rows end before first; above as for UnfilterRow.
using UnfilterPaethPair = void (*)(const std::uint8_t *first, std::size_t stride,
    unsigned channels, const std::uint8_t *above, std::uint8_t *rows, std::size_t rowStride,
    std::size_t width);

enum class UnfilterKernels { Scalar, Sse41 };

// The kernels of that kind, or nullptr when this processor or build lacks them.
UnfilterRow unfilterRowKernels(UnfilterKernels kind);

// The Paeth pair kernel of that kind, or nullptr when there is none (the plain loops have none).
UnfilterPaethPair unfilterPaethPairKernel(UnfilterKernels kind);

// The fastest kernels this processor runs, chosen once; the Paeth ones may be nullptr.
UnfilterRow fastestUnfilterRow();
UnfilterPaethPair fastestPaethPair();

} // namespace codecs::png
