// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The picture size that the header of a PNG, GIF, JPEG, TIFF or EPS file gives, read the way the
// format's reader library reads it, for the mutation sweeps. Nothing where that library refuses
// the header.

#include "ByteEdits.h"
#include "MutationSweep.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace codectest {

// The signature, then IHDR as the first chunk (libpng refuses anything else).
inline std::optional<PictureSize> pngHeaderSize(std::span<const std::uint8_t> file)
{
    static constexpr std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() < 24 || std::memcmp(file.data(), signature, 8) != 0
        || std::memcmp(file.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return PictureSize {readBe(file, 16, 4), readBe(file, 20, 4)};
}

// The logical screen.
inline std::optional<PictureSize> gifHeaderSize(std::span<const std::uint8_t> file)
{
    if (file.size() < 10 || std::memcmp(file.data(), "GIF", 3) != 0)
        return std::nullopt;
    return PictureSize {readLe(file, 6, 2), readLe(file, 8, 2)};
}

// The first frame header, found by walking the markers as libjpeg does: bytes before a marker
// are skipped, markers without a length (RSTn, TEM) stand alone, and SOS, EOI, a second SOI or a
// frame type libjpeg does not decode end the walk without a size.
inline std::optional<PictureSize> jpegHeaderSize(std::span<const std::uint8_t> file)
{
    if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at < file.size()) {
        while (at < file.size() && file[at] != 0xFF)
            ++at;
        while (at < file.size() && file[at] == 0xFF)
            ++at;
        if (at >= file.size())
            return std::nullopt;
        const std::uint8_t marker = file[at++];
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue; // a stuffed zero is skipped like any other byte
        const bool baselineOrProgressive = marker == 0xC0 || marker == 0xC1 || marker == 0xC2
            || marker == 0xC9 || marker == 0xCA;
        const bool segment = marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDD
            || marker == 0xDC || marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
        if (!baselineOrProgressive && !segment)
            return std::nullopt;
        if (at + 2 > file.size())
            return std::nullopt;
        const std::size_t length = readBe(file, at, 2);
        if (baselineOrProgressive) {
            if (at + 7 > file.size())
                return std::nullopt;
            return PictureSize {readBe(file, at + 5, 2), readBe(file, at + 3, 2)};
        }
        at += std::max<std::size_t>(length, 2); // libjpeg skips nothing for a length under 2
    }
    return std::nullopt;
}

// ImageWidth and ImageLength of the first directory of a classic TIFF, in either byte order.
inline std::optional<PictureSize> tiffHeaderSize(std::span<const std::uint8_t> file)
{
    if (file.size() < 8)
        return std::nullopt;
    const bool little = file[0] == 'I' && file[1] == 'I';
    if (!little && !(file[0] == 'M' && file[1] == 'M'))
        return std::nullopt;
    const auto read = [&](std::size_t at, int size) {
        return little ? readLe(file, at, size) : readBe(file, at, size);
    };
    if (read(2, 2) != 42)
        return std::nullopt;
    const std::size_t directory = read(4, 4);
    if (directory + 2 > file.size())
        return std::nullopt;
    const std::size_t count = read(directory, 2);
    std::optional<std::int64_t> width, height;
    for (std::size_t i = 0; i < count && directory + 2 + 12 * (i + 1) <= file.size(); ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        const std::uint32_t tag = read(entry, 2);
        std::optional<std::int64_t> &side = tag == 256 ? width : height;
        if ((tag != 256 && tag != 257) || side)
            continue; // a repeated tag is ignored
        const std::uint32_t type = read(entry + 2, 2);
        if (read(entry + 4, 4) != 1)
            return std::nullopt;
        std::int64_t value = 0;
        switch (type) {
        case 1:
            value = file[entry + 8];
            break; // BYTE
        case 3:
            value = read(entry + 8, 2);
            break; // SHORT
        case 4:
            value = read(entry + 8, 4);
            break; // LONG
        case 6:
            value = static_cast<std::int8_t>(file[entry + 8]);
            break;
        case 8:
            value = static_cast<std::int16_t>(read(entry + 8, 2));
            break;
        case 9:
            value = static_cast<std::int32_t>(read(entry + 8, 4));
            break;
        default:
            return std::nullopt;
        }
        side = value;
    }
    if (!width || !height)
        return std::nullopt;
    return PictureSize {*width, *height};
}

// The TIFF preview that the DOS EPS binary header points at.
inline std::optional<PictureSize> epsHeaderSize(std::span<const std::uint8_t> file)
{
    if (file.size() < 30 || readLe(file, 0, 4) != 0xC6D3D0C5)
        return std::nullopt;
    const std::uint64_t offset = readLe(file, 20, 4);
    const std::uint64_t length = readLe(file, 24, 4);
    if (offset < 30 || length == 0 || offset + length > file.size())
        return std::nullopt;
    return tiffHeaderSize(file.subspan(offset, length));
}

} // namespace codectest
