// SPDX-License-Identifier: GPL-3.0-or-later
#include "TurnAvx2.h"

#include "TurnPixels.h"

namespace imaging::turn {

// The shared loop compiled under the avx2 target, so the compiler can turn its vector shuffles
// into AVX2 instructions.
__attribute__((target("avx2"))) void turnRightAvx2(
    const std::uint8_t *const *source, int width, int height, std::uint8_t *const *target)
{
    turnPixelsBody<Turn::Right>(source, width, height, target);
}

// As turnRightAvx2, for the counter-clockwise turn.
__attribute__((target("avx2"))) void turnLeftAvx2(
    const std::uint8_t *const *source, int width, int height, std::uint8_t *const *target)
{
    turnPixelsBody<Turn::Left>(source, width, height, target);
}

} // namespace imaging::turn
