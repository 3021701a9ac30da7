#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace graphics {

// The whole content of a regular file. Throws EFOpenError ("Cannot open file "%s". %s") for a
// missing file, a folder, or a file larger than maxBytes.
std::vector<std::uint8_t> ReadWholeFile(
    const std::filesystem::path &path, std::uint64_t maxBytes = std::uint64_t {1} << 32);

// Writes a file by handing a sink to produce; the bytes go to a temporary file in the same folder
// that is renamed over the target only when everything was written, so a failure never leaves a
// half file nor destroys the file it was to replace. Throws EFCreateError
// ("Cannot create file "%s". %s") with the system's reason.
// With Replace::No an existing file of that name is kept and the call returns false.
using ByteSink = std::function<void(const void *data, std::size_t size)>;
enum class Replace { Yes, No };
bool WriteFileAtomically(const std::filesystem::path &path,
    const std::function<void(const ByteSink &)> &produce, Replace replace = Replace::Yes);

} // namespace graphics
