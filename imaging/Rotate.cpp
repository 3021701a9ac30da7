// SPDX-License-Identifier: GPL-3.0-or-later
#include "Rotate.h"

#include "TurnPixels.h"
#if IMAGING_AVX2_KERNELS
#include "TurnAvx2.h"
#endif

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using imaging::turn::Turn;

template <Turn direction>
void turnPixelsPlain(
    const std::uint8_t *const *source, int width, int height, std::uint8_t *const *target)
{
    imaging::turn::turnPixelsBody<direction>(source, width, height, target);
}

// The AVX2 build of the loop where this build has it and the processor runs it.
template <Turn direction>
void turnPixels(
    const std::uint8_t *const *source, int width, int height, std::uint8_t *const *target)
{
#if IMAGING_AVX2_KERNELS
    if (imaging::processorHasAvx2()) {
        if constexpr (direction == Turn::Right)
            imaging::turn::turnRightAvx2(source, width, height, target);
        else
            imaging::turn::turnLeftAvx2(source, width, height, target);
        return;
    }
#endif
    turnPixelsPlain<direction>(source, width, height, target);
}

template <Turn direction>
void turnBitmap(TBitmap &b)
{
    TBitmap turned(0, 0, PixelFormat::pf32bit);
    try {
        if (b.GetPixelFormat() != PixelFormat::pf32bit)
            b.SetPixelFormat(PixelFormat::pf32bit);
        const TBitmap &image = b; // read without unsharing the pixels
        const int width = image.Width();
        const int height = image.Height();
        std::vector<const std::uint8_t *> sourceRows(static_cast<std::size_t>(height));
        std::vector<std::uint8_t *> targetRows(static_cast<std::size_t>(width));
        // Every target pixel is written below, so the new image needs no white fill first; the
        // row arrays come before it so nothing can fail between its making and its filling.
        turned = TBitmap(height, width, PixelFormat::pf32bit, TBitmap::Fill::None);
        if (!image.Empty()) {
            for (int y = 0; y < height; ++y)
                sourceRows[static_cast<std::size_t>(y)] = image.ScanLine(y);
            for (int y = 0; y < width; ++y)
                targetRows[static_cast<std::size_t>(y)] = turned.ScanLine(y);
            turnPixels<direction>(sourceRows.data(), width, height, targetRows.data());
        }
    } catch (...) {
        // The caller's bitmap ends as the temporary was: empty, or the new size in white.
        b = std::move(turned);
        throw;
    }
    turned.TransparentColor = b.TransparentColor;
    b = std::move(turned);
}

} // namespace

void RotateBitmapRight(TBitmap &b)
{
    turnBitmap<Turn::Right>(b);
}

void RotateBitmapLeft(TBitmap &b)
{
    turnBitmap<Turn::Left>(b);
}
