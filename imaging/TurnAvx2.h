// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The quarter turn's loop built for AVX2. Built only for x86-64; the caller asks
// processorHasAvx2() before using it. Same arguments and result as turnPixelsBody.

#include "CpuFeatures.h"

#include <cstdint>

namespace imaging::turn {

void turnRightAvx2(
    const std::uint8_t *const *source, int width, int height, std::uint8_t *const *target);
void turnLeftAvx2(
    const std::uint8_t *const *source, int width, int height, std::uint8_t *const *target);

} // namespace imaging::turn
