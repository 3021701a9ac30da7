// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace graphics {

// What a reader is shown of a file before it says how much more it wants.
inline constexpr std::size_t FileHeadBytes = std::size_t {64} << 10;

// Pieces of an open file at given offsets, read without moving its position, for a format whose
// head points further into the file (a table of strips, the length of the next section). There is
// a budget, so that no file can make judging it costly: at most MaxReads reads of at most
// FileHeadBytes each. The descriptor is borrowed.
class FilePieces
{
public:
    static constexpr int MaxReads = 256;

    FilePieces(int fd, std::uint64_t fileSize);

    // Up to size bytes (no more than FileHeadBytes) from offset: fewer where the file ends, none
    // from its end on. Nothing once the reads are spent or when the file cannot be read.
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::size_t size);

private:
    int m_fd;
    std::uint64_t m_fileSize;
    int m_readsLeft = MaxReads;
};

// How many bytes of a file a reader can use at most, judged from the file's first bytes (all of
// them when the file is shorter than FileHeadBytes), its size and what pieces it reads further in.
using UsableBytes = std::function<std::uint64_t(
    std::span<const std::uint8_t> head, std::uint64_t fileSize, FilePieces &pieces)>;

// The content of a regular file. Anything else (a folder, a FIFO, a device) is refused before a
// byte is read, and opening never waits for a writer. Without usable, a file larger than
// maxBytes is refused; with it, the file's head is read first and no more than
// min(usable(head, size, pieces), maxBytes) bytes are read in all: the rest is left on disk.
// Throws EFOpenError ("Cannot open file "%s". %s").
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path &path,
    std::uint64_t maxBytes = std::uint64_t {1} << 32, const UsableBytes &usable = {});

// Writes a file by handing a sink to produce; the bytes go to a temporary file in the same folder
// that is renamed over the target only when everything was written, so a failure never leaves a
// half file nor destroys the file it was to replace. A symbolic link is written through: the
// file it names is replaced and keeps its mode. Throws EFCreateError
// ("Cannot create file "%s". %s") with the system's reason.
// With Replace::No an existing file (or link) of that name is kept and the call returns false;
// this also holds on file systems that have neither hard links nor RENAME_NOREPLACE.
using ByteSink = std::function<void(const void *data, std::size_t size)>;
enum class Replace { Yes, No };
bool WriteFileAtomically(const std::filesystem::path &path,
    const std::function<void(const ByteSink &)> &produce, Replace replace = Replace::Yes);

} // namespace graphics
