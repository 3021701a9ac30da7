#include "bmp.h"

namespace codecs {

Decoded decodeBmp(std::span<const std::uint8_t>) { return failed("format not supported yet"); }

Decoded decodeDib(std::span<const std::uint8_t>, bool) { return failed("format not supported yet"); }

} // namespace codecs
