// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileBounds.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

namespace codecs {

namespace {

using Head = std::span<const std::uint8_t>;
constexpr std::uint64_t Unbounded = std::numeric_limits<std::uint64_t>::max();
// Palettes, profiles, comments and the like that may stand around the pixels.
constexpr std::uint64_t MetadataAllowance = std::uint64_t {16} << 20;
// No packing any of these formats has takes more than four times its raw pixels.
constexpr std::uint64_t PackingFactor = 4;

std::optional<std::uint32_t> le(Head head, std::size_t at, int size)
{
    if (at + static_cast<std::size_t>(size) > head.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | head[at + static_cast<std::size_t>(i)];
    return value;
}

std::optional<std::uint32_t> be(Head head, std::size_t at, int size)
{
    if (at + static_cast<std::size_t>(size) > head.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | head[at + static_cast<std::size_t>(i)];
    return value;
}

std::uint64_t saturatingProduct(std::initializer_list<std::uint64_t> factors)
{
    std::uint64_t product = 1;
    for (std::uint64_t factor : factors) {
        if (factor != 0 && product > Unbounded / factor)
            return Unbounded;
        product *= factor;
    }
    return product;
}

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a > Unbounded - b ? Unbounded : a + b;
}

// offset + room for width × height pixels of bytesPerPixel, packed as badly as can be.
std::uint64_t pixelBound(
    std::uint64_t offset, std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel)
{
    const std::uint64_t pixels = saturatingProduct(
        {width, height, std::max<std::uint64_t>(bytesPerPixel, 1), PackingFactor});
    return saturatingSum(saturatingSum(offset, pixels), MetadataAllowance);
}

bool startsWith(Head head, std::span<const std::uint8_t> signature)
{
    return head.size() >= signature.size()
        && std::memcmp(head.data(), signature.data(), signature.size()) == 0;
}

// A file that lacks the signature its reader insists on is refused after its head.
std::uint64_t png(Head head, std::uint64_t)
{
    static constexpr std::array<std::uint8_t, 8> signature = {137, 80, 78, 71, 13, 10, 26, 10};
    if (!startsWith(head, signature))
        return head.size();
    const auto width = be(head, 16, 4), height = be(head, 20, 4);
    if (!width || !height
        || !startsWith(head.subspan(12), std::array<std::uint8_t, 4> {'I', 'H', 'D', 'R'}))
        return head.size();
    // Sixteen-bit RGBA, eight bytes a pixel, is the widest a PNG gets.
    return pixelBound(0, *width, *height, 8);
}

std::uint64_t jpeg(Head head, std::uint64_t)
{
    if (head.size() < 3 || head[0] != 0xFF || head[1] != 0xD8)
        return head.size();
    // The frame header follows the application segments; each segment says its length.
    std::size_t at = 2;
    while (at + 4 <= head.size()) {
        if (head[at] != 0xFF)
            return Unbounded; // not a marker where one belongs: the reader decides
        const std::uint8_t marker = head[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            return Unbounded;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (frame) {
            const auto height = be(head, at + 5, 2), width = be(head, at + 7, 2);
            const std::uint64_t components = head.size() > at + 9 ? head[at + 9] : 3u;
            if (!height || !width)
                return Unbounded;
            // A height of 0 is set later by a DNL marker; nothing bounds it here.
            if (*height == 0)
                return Unbounded;
            return pixelBound(at, *width, *height, components * 2);
        }
        const auto length = be(head, at + 2, 2);
        if (!length)
            return Unbounded;
        at += 2 + *length;
    }
    return Unbounded;
}

std::uint64_t bmp(Head head, std::uint64_t)
{
    // Only the file form is measured; other forms are left to the reader.
    if (head.size() < 2 || head[0] != 'B' || head[1] != 'M')
        return Unbounded;
    const auto offset = le(head, 10, 4), infoSize = le(head, 14, 4);
    if (!offset || !infoSize)
        return Unbounded;
    std::optional<std::uint32_t> width, height, bits;
    if (*infoSize == 12) {
        width = le(head, 18, 2), height = le(head, 20, 2), bits = le(head, 24, 2);
    } else {
        width = le(head, 18, 4), height = le(head, 22, 4), bits = le(head, 28, 2);
        if (height && static_cast<std::int32_t>(*height) < 0)
            height = static_cast<std::uint32_t>(
                -static_cast<std::int64_t>(static_cast<std::int32_t>(*height)));
    }
    if (!width || !height || !bits)
        return Unbounded;
    return pixelBound(std::max<std::uint64_t>(*offset, 14 + std::uint64_t {*infoSize}), *width,
        *height, (*bits + 7) / 8);
}

std::uint64_t targa(Head head, std::uint64_t)
{
    const auto idLength = le(head, 0, 1), mapLength = le(head, 5, 2), mapBits = le(head, 7, 1);
    const auto width = le(head, 12, 2), height = le(head, 14, 2), bits = le(head, 16, 1);
    if (!idLength || !mapLength || !mapBits || !width || !height || !bits)
        return Unbounded;
    const std::uint64_t offset = 18 + *idLength + std::uint64_t {*mapLength} * ((*mapBits + 7) / 8);
    return pixelBound(offset, *width, *height, (*bits + 7) / 8);
}

std::uint64_t pcx(Head head, std::uint64_t)
{
    const auto xMin = le(head, 4, 2), yMin = le(head, 6, 2), xMax = le(head, 8, 2),
               yMax = le(head, 10, 2), planes = le(head, 65, 1), lineBytes = le(head, 66, 2);
    if (!xMin || !yMin || !xMax || !yMax || !planes || !lineBytes)
        return Unbounded;
    const std::uint64_t height = *yMax >= *yMin ? *yMax - *yMin + 1 : 0x10000;
    const std::uint64_t width
        = std::max<std::uint64_t>(*lineBytes, *xMax >= *xMin ? *xMax - *xMin + 1 : 0x10000);
    // The 256-colour palette after the pixels is within the allowance.
    return pixelBound(128, width, height, std::max<std::uint32_t>(*planes, 1));
}

std::uint64_t sgi(Head head, std::uint64_t)
{
    const auto bytesPerChannel = le(head, 3, 1), width = be(head, 6, 2), height = be(head, 8, 2),
               channels = be(head, 10, 2);
    if (!bytesPerChannel || !width || !height || !channels)
        return Unbounded;
    // Packed files start with two tables of four bytes for every row of every channel.
    const std::uint64_t tables
        = saturatingProduct({*height, std::max<std::uint32_t>(*channels, 1), 8});
    return pixelBound(saturatingSum(512, tables), *width, *height,
        std::uint64_t {std::max<std::uint32_t>(*channels, 1)}
            * std::max<std::uint32_t>(*bytesPerChannel, 1));
}

std::uint64_t cut(Head head, std::uint64_t)
{
    const auto width = le(head, 0, 2), height = le(head, 2, 2);
    if (!width || !height)
        return Unbounded;
    return pixelBound(6, *width, *height, 1);
}

std::uint64_t autodesk(Head head, std::uint64_t)
{
    const auto width = le(head, 2, 2), height = le(head, 4, 2);
    if (!width || !height)
        return Unbounded;
    return pixelBound(32 + 768, *width, *height, 1);
}

// The preview's place is in the header; nothing after it is looked at.
std::uint64_t eps(Head head, std::uint64_t)
{
    const auto magic = le(head, 0, 4), offset = le(head, 20, 4), length = le(head, 24, 4);
    if (!magic || *magic != 0xC6D3D0C5)
        return head.size();
    if (!offset || !length)
        return head.size();
    return std::max<std::uint64_t>(30, std::uint64_t {*offset} + *length);
}

// The binary Netpbm forms carry their samples raw after a short text header; the text forms
// may spread their numbers over any amount of white space and are not bounded here.
std::uint64_t netpbm(Head head, std::uint64_t)
{
    if (head.size() < 2 || head[0] != 'P' || head[1] < '4' || head[1] > '6')
        return Unbounded;
    const int fields = head[1] == '4' ? 2 : 3;
    std::uint64_t values[3] = {0, 0, 0};
    std::size_t at = 2;
    for (int field = 0; field < fields; ++field) {
        for (;;) {
            if (at >= head.size())
                return Unbounded;
            if (head[at] == '#') {
                while (at < head.size() && head[at] != '\n' && head[at] != '\r')
                    ++at;
            } else if (head[at] == ' ' || (head[at] >= '\t' && head[at] <= '\r')) {
                ++at;
            } else {
                break;
            }
        }
        if (head[at] < '0' || head[at] > '9')
            return Unbounded;
        for (; at < head.size() && head[at] >= '0' && head[at] <= '9'; ++at)
            values[field]
                = std::min<std::uint64_t>(values[field] * 10 + (head[at] - '0'), 1u << 31);
    }
    const std::uint64_t sampleBytes = fields == 3 && values[2] > 255 ? 2 : 1;
    const std::uint64_t channels = head[1] == '6' ? 3 : 1;
    return pixelBound(at + 1, values[0], values[1], channels * sampleBytes);
}

} // namespace

graphics::UsableBytes UsableBytesFor(std::string_view className)
{
    using Bound = std::uint64_t (*)(Head, std::uint64_t);
    static constexpr std::pair<std::string_view, Bound> bounds[] = {
        {"TPNGGraphic", png},
        {"TPNGObject", png},
        {"TJPEGImage", jpeg},
        {"TBitmap", bmp},
        {"TTargaGraphic", targa},
        {"TPCXGraphic", pcx},
        {"TSGIGraphic", sgi},
        {"TCUTGraphic", cut},
        {"TAutodeskGraphic", autodesk},
        {"TEPSGraphic", eps},
        {"TPPMGraphic", netpbm},
    };
    for (const auto &[name, bound] : bounds) {
        if (name == className)
            return bound;
    }
    return {};
}

} // namespace codecs
