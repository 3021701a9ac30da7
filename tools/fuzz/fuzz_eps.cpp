// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the EPS binary header and the TIFF preview it points at.
#include "codecs/eps.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    codecs::decodeEps({data, size});
    return 0;
}
