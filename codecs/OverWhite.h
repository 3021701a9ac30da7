// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace codecs {

// An 8-bit sample with its alpha laid over white, rounded to the nearest value.
inline std::uint8_t overWhite8(unsigned colour, unsigned alpha)
{
    return static_cast<std::uint8_t>((colour * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

} // namespace codecs
