// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: how much of a file the registry hands its reader. The bytes become a file;
// each graphic class's bound judges it, walking its tables through the pieces it reads; and where
// the bound cuts the file short, the reader must answer for what is left as it answers for all of
// it: a refusal, or a picture of the same class, size and pixels. Inputs are kept within one head,
// above which a few bounds cut off on purpose (comments or junk longer than any picture needs).

#include "codecs/FileBounds.h"
#include "codecs/Formats.h"
#include "graphics/FileIO.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <span>
#include <string>

namespace {

// A file of its own for the bytes, in memory, closed at the end.
class MemoryFile
{
public:
    MemoryFile(const std::uint8_t *data, std::size_t size)
        : m_fd(::memfd_create("bounds", MFD_CLOEXEC))
    {
        for (std::size_t done = 0; m_fd >= 0 && done < size;) {
            const ssize_t put = ::write(m_fd, data + done, size - done);
            if (put <= 0)
                __builtin_trap();
            done += static_cast<std::size_t>(put);
        }
    }
    ~MemoryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

std::unique_ptr<TGraphic> load(
    const graphics::FileFormat &format, std::span<const std::uint8_t> bytes)
{
    try {
        return format.load(bytes, {}, PixelFormat::pf24bit);
    } catch (const std::exception &) {
        return nullptr;
    }
}

bool sameAnswer(const TGraphic *a, const TGraphic *b)
{
    if (!a || !b)
        return !a && !b;
    if (a->ClassName() != b->ClassName() || a->Width() != b->Width() || a->Height() != b->Height())
        return false;
    const TBitmap *first = a->AsBitmap();
    const TBitmap *second = b->AsBitmap();
    if (!first || !second)
        return !first && !second;
    if (first->GetPixelFormat() != second->GetPixelFormat())
        return false;
    // Rows are compared without their padding, which is no part of the picture.
    const auto used = (static_cast<std::size_t>(first->Width())
                              * static_cast<std::size_t>(BitsPerPixel(first->GetPixelFormat()))
                          + 7)
        / 8;
    for (int y = 0; y < first->Height(); ++y) {
        if (!std::ranges::equal(first->Row(y).first(used), second->Row(y).first(used)))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > graphics::FileHeadBytes)
        return 0;
    const MemoryFile file(data, size);
    const std::span<const std::uint8_t> whole(data, size);
    std::set<std::string> judged;
    for (const graphics::FileFormat &format : codecs::StandardFormats().Entries()) {
        if (!judged.insert(format.className).second)
            continue;
        const graphics::UsableBytes usable = codecs::UsableBytesFor(format.className);
        if (!usable)
            __builtin_trap(); // a class read up to the cap
        const auto bounded = graphics::ReadWholeFile(file.path(), std::uint64_t {1} << 31, usable);
        if (bounded.size() == size)
            continue;
        const auto cut = load(format, bounded);
        if (!sameAnswer(cut.get(), load(format, whole).get()))
            __builtin_trap();
    }
    return 0;
}
