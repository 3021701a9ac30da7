// SPDX-License-Identifier: GPL-3.0-or-later
#include "PngUnfilter.h"

#if CODECS_X86_KERNELS
#include "PngUnfilterSse41.h"
#endif

#include <cstdlib>

namespace codecs::png {

namespace {

// With p = left + up - upLeft, pa, pb and pc are |p - left|, |p - up| and |p - upLeft|. Ties go to
// left, then up. For example, left 10, up 20, upLeft 15 gives pa 5, pb 5, pc 0, so upLeft is
// chosen.
inline int paeth(int left, int up, int upLeft)
{
    const int pa = std::abs(up - upLeft);
    const int pb = std::abs(left - upLeft);
    const int pc = std::abs(left + up - 2 * upLeft);
    if (pa <= pb && pa <= pc)
        return left;
    return pb <= pc ? up : upLeft;
}

} // namespace

// The rebuilt row and above use 4 bytes per pixel, so the left neighbour of a sample is 4 bytes
// back, whatever the file's channel count.
void unfilterPixelsScalar(unsigned filter, const std::uint8_t *filtered, unsigned channels,
    const std::uint8_t *above, std::uint8_t *row, std::size_t first, std::size_t width)
{
    for (std::size_t x = first; x < width; ++x) {
        // The whole pixel is read before any of it is written: in place, the last pixels of the
        // last row share their bytes with their own filtered bytes.
        const std::uint8_t *from = filtered + x * channels;
        const std::uint8_t raw[4]
            = {from[2], from[1], from[0], channels == 4 ? from[3] : std::uint8_t {0}};
        for (std::size_t channel = 0; channel < 4; ++channel) {
            const std::size_t at = 4 * x + channel;
            const int left = x > 0 ? row[at - 4] : 0;
            const int up = above[at];
            const int upLeft = x > 0 ? above[at - 4] : 0;
            int predicted = 0;
            switch (filter) {
            case 1:
                predicted = left;
                break;
            case 2:
                predicted = up;
                break;
            case 3:
                // The average truncates, so left 3 and up 4 give 3. Computed in int, so the 9-bit
                // sum cannot wrap.
                predicted = (left + up) / 2;
                break;
            case 4:
                predicted = paeth(left, up, upLeft);
                break;
            // Filter 0 predicts nothing, so the raw byte is copied as it is.
            default:
                break;
            }
            // The narrowing cast wraps the sum modulo 256, the byte arithmetic the filters are
            // defined in.
            row[at] = static_cast<std::uint8_t>(raw[channel] + predicted);
        }
    }
}

void unfilterRowScalar(unsigned filter, const std::uint8_t *filtered, std::size_t,
    unsigned channels, const std::uint8_t *above, std::uint8_t *row, std::size_t width)
{
    unfilterPixelsScalar(filter, filtered, channels, above, row, 0, width);
}

UnfilterRow unfilterRowKernels(UnfilterKernels kind)
{
    switch (kind) {
    case UnfilterKernels::Scalar:
        return unfilterRowScalar;
    case UnfilterKernels::Sse41:
#if CODECS_X86_KERNELS
        // Checked at run time, so a build with the kernels still gives nullptr on a processor
        // without SSE4.1.
        return __builtin_cpu_supports("sse4.1") ? unfilterRowSse41 : nullptr;
#else
        return nullptr;
#endif
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

UnfilterPaethPair unfilterPaethPairKernel(UnfilterKernels kind)
{
#if CODECS_X86_KERNELS
    if (kind == UnfilterKernels::Sse41 && __builtin_cpu_supports("sse4.1"))
        return unfilterPaethPairSse41;
#endif
    (void)kind;
    return nullptr;
}

UnfilterPaethPair fastestPaethPair()
{
    static const UnfilterPaethPair fastest = unfilterPaethPairKernel(UnfilterKernels::Sse41);
    return fastest;
}

UnfilterRow fastestUnfilterRow()
{
    static const UnfilterRow fastest = [] {
        const UnfilterRow vector = unfilterRowKernels(UnfilterKernels::Sse41);
        // Falls back to the plain loops, so unlike fastestPaethPair this never returns nullptr.
        return vector ? vector : unfilterRowScalar;
    }();
    return fastest;
}

} // namespace codecs::png
