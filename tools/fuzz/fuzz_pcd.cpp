#include "codecs/pcd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// The input as a Photo CD file, and again laid over a file of the smallest whole size, so that
// short inputs reach the image too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    codecs::decodePcd(std::span<const std::uint8_t>(data, size));
    static std::vector<std::uint8_t> whole(0x30000 + 768 * 512 * 3 / 2);
    std::memset(whole.data(), 0, whole.size());
    std::memcpy(whole.data(), data, std::min(size, whole.size()));
    codecs::decodePcd(whole);
    return 0;
}
