// SPDX-License-Identifier: GPL-3.0-or-later
#include "ico.h"

#include "ByteReader.h"
#include "bmp.h"
#include "png.h"

#include <algorithm>
#include <array>

void TIcon::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    m_image = codecs::takeImage(codecs::decodeIco(bytes), "Icon");
}

namespace codecs {

namespace {

constexpr std::array<std::uint8_t, 8> PngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Larger than any side a bitmap may have; keeps the area of a PNG's 32-bit sizes in range.
constexpr std::int64_t MaxSide = std::int64_t {1} << 31;

struct Candidate {
    std::span<const std::uint8_t> data;
    bool png = false;
    std::int64_t area = 0;
    int depth = 0;
};

// Size and depth as the image itself states them: directory entries say 0 for 256 and are
// often wrong about the depth. False when the image cannot be measured.
bool measure(Candidate &candidate)
{
    ByteReader in(candidate.data);
    const auto signature = in.bytes(PngSignature.size());
    if (std::ranges::equal(signature, PngSignature)) {
        candidate.png = true;
        in.skip(8); // IHDR length and type
        const std::int64_t width = in.u32be();
        const std::int64_t height = in.u32be();
        const int bitDepth = in.u8();
        const int colourType = in.u8();
        const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
        candidate.area = std::min(width, MaxSide) * std::min(height, MaxSide);
        candidate.depth = bitDepth * channels;
        return !in.failed();
    }
    in.seek(0);
    const std::uint32_t headerSize = in.u32le();
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (headerSize == 12) {
        width = in.u16le();
        height = in.u16le();
    } else {
        width = in.s32le();
        height = in.s32le();
    }
    in.skip(2); // planes
    candidate.depth = in.u16le();
    candidate.area = width * (height / 2); // the height counts the mask too; both below 2^31
    return !in.failed() && width > 0 && height > 0;
}

} // namespace

Decoded decodeIco(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    const std::uint16_t reserved = in.u16le();
    const std::uint16_t type = in.u16le(); // 1 icon, 2 cursor
    const std::uint16_t count = in.u16le();
    if (in.failed())
        return failed("truncated header");
    if (reserved != 0 || (type != 1 && type != 2))
        return failed("bad signature");

    std::optional<Candidate> best;
    for (int i = 0; i < count; ++i) {
        in.skip(8); // sizes, colour count, planes or hotspot, depth
        const std::uint32_t size = in.u32le();
        const std::uint32_t offset = in.u32le();
        if (in.failed())
            return failed("truncated directory");
        // An entry whose data lies outside the file is passed over.
        if (offset > file.size() || size > file.size() - offset)
            continue;
        Candidate candidate {file.subspan(offset, size)};
        if (!measure(candidate))
            continue;
        if (!best || candidate.area > best->area
            || (candidate.area == best->area && candidate.depth > best->depth))
            best = candidate;
    }
    if (!best)
        return failed("no usable image");
    if (best->png)
        return decodePng(best->data);
    return decodeDib(best->data, true);
}

} // namespace codecs
