// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/TBitmap.h"

namespace imaging {

// The inner loops HalftoneStretch can run: on x86-64 the AVX2 ones where the processor has
// them, or the plain ones any processor runs. Both give the same pixels; the tests hold one to
// the other. Elsewhere Best is the plain loops.
enum class StretchKernels { Best, Plain };

// HalftoneStretch with the chosen inner loops.
void HalftoneStretchWith(const TBitmap &source, TBitmap &dest, StretchKernels kernels);

} // namespace imaging
