// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: decoding by signature, which reaches the PNG, JPEG, TIFF, GIF, BMP and
// metafile readers.
#include "codecs/Formats.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    codecs::DecodeBySignature({data, size});
    return 0;
}
