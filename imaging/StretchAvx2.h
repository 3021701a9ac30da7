// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stretch's inner loops written for AVX2. Built only for x86-64; the caller asks
// processorHasAvx2() before using them. They give the same pixels as the plain loops.

#include "CpuFeatures.h"
#include "StretchPasses.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace imaging::stretch {

const VerticalLoops &avx2VerticalLoops();

// The horizontal pass for these column and line spans, or null where their totals are too large
// for its 32-bit lanes (then the plain pass does the rows). Keeps its tables in scratch.
std::unique_ptr<HorizontalPass> avx2Columns(const std::vector<Span> &columns,
    const std::vector<Span> &lines, int sourceWidth, int channels, Scratch &scratch);

} // namespace imaging::stretch
