// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asked before any AVX2 loop runs; only builds for x86-64 include this.

namespace imaging {

inline bool processorHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

} // namespace imaging
