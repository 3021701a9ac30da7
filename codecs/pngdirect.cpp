// SPDX-License-Identifier: GPL-3.0-or-later
#include "pngdirect.h"

#include "OverWhite.h"
#include "PngUnfilter.h"
#include "graphics/PixelBuffer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace codecs::png {

namespace {

constexpr std::uint32_t chunkIHDR = 0x49484452;
constexpr std::uint32_t chunkIDAT = 0x49444154;
constexpr std::uint32_t chunktRNS = 0x74524E53;
constexpr std::size_t signatureBytes = 8;

std::uint32_t be32(const std::uint8_t *at)
{
    return std::uint32_t {at[0]} << 24 | std::uint32_t {at[1]} << 16 | std::uint32_t {at[2]} << 8
        | at[3];
}

struct Chunk {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> data;
    std::size_t end = 0; // the offset of the next chunk
};

bool isLetter(std::uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// The chunk at offset, or nothing when it runs past the file, its length or name is one libpng
// refuses, or its checksum is wrong.
std::optional<Chunk> chunkAt(std::span<const std::uint8_t> file, std::size_t offset)
{
    if (offset > file.size() || file.size() - offset < 12)
        return std::nullopt;
    const std::uint8_t *at = file.data() + offset;
    const std::uint32_t length = be32(at);
    if (length > 0x7FFFFFFF || file.size() - offset - 12 < length)
        return std::nullopt;
    if (!std::all_of(at + 4, at + 8, isLetter))
        return std::nullopt;
    if (libdeflate_crc32(0, at + 4, length + 4) != be32(at + 8 + length))
        return std::nullopt;
    return Chunk {be32(at + 4), file.subspan(offset + 8, length), offset + 12 + length};
}

bool critical(std::uint32_t type)
{
    return (type & 0x20000000) == 0;
}

// The image data as one stream: the data of the first run of IDAT chunks. A single chunk is used
// where it lies; several are joined into spare room of the bitmap when it has enough, else into
// a buffer of their own.
struct Stream {
    std::span<const std::uint8_t> bytes;
    std::unique_ptr<std::uint8_t[]> joined;
};

bool joinParts(const std::vector<std::span<const std::uint8_t>> &parts,
    std::span<std::uint8_t> room, Stream &stream)
{
    if (parts.size() == 1) {
        stream.bytes = parts.front();
        return true;
    }
    std::size_t total = 0;
    for (const auto &part : parts)
        total += part.size();
    std::uint8_t *target = room.data();
    if (total > room.size()) {
        try {
            stream.joined = std::make_unique_for_overwrite<std::uint8_t[]>(total);
        } catch (const std::bad_alloc &) {
            return false;
        }
        target = stream.joined.get();
    }
    std::size_t at = 0;
    for (const auto &part : parts) {
        if (!part.empty())
            std::memcpy(target + at, part.data(), part.size());
        at += part.size();
    }
    stream.bytes = {target, total};
    return true;
}

struct Decompressor {
    libdeflate_decompressor *handle = libdeflate_alloc_decompressor();
    Decompressor() = default;
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
    ~Decompressor() { libdeflate_free_decompressor(handle); }
};

// True when the stream inflates to exactly the size expected, its checksum right. libpng is
// stricter than the deflate format about one thing: a stream must not reach back further than
// the window its header declares. A stream is taken only when its window is the largest there is
// or holds the whole image (as libpng writes small images), so none libpng would refuse is read.
bool inflateExactly(std::span<const std::uint8_t> stream, std::uint8_t *target, std::size_t size)
{
    if (stream.size() < 2 || (stream[0] & 0x0F) != 8 || (stream[0] >> 4) > 7)
        return false;
    const std::size_t window = std::size_t {1} << ((stream[0] >> 4) + 8);
    if (window < 32768 && window < size)
        return false;
    const Decompressor decompressor;
    if (!decompressor.handle)
        return false;
    return libdeflate_zlib_decompress(
               decompressor.handle, stream.data(), stream.size(), target, size, nullptr)
        == LIBDEFLATE_SUCCESS;
}

// libpng ends with an error on a filter type past 4; it decides such a file.
bool filtersKnown(const std::uint8_t *filtered, std::size_t rowBytes, std::size_t height)
{
    for (std::size_t y = 0; y < height; ++y) {
        if (filtered[y * (rowBytes + 1)] > 4)
            return false;
    }
    return true;
}

void packRow(const std::uint8_t *pixels, std::uint8_t *target, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x) {
        target[3 * x] = pixels[4 * x];
        target[3 * x + 1] = pixels[4 * x + 1];
        target[3 * x + 2] = pixels[4 * x + 2];
    }
}

// Blue, green, red, alpha laid over white, in 3 or 4 bytes a pixel (the fourth 0).
void compositeRow(
    const std::uint8_t *pixels, std::uint8_t *target, std::size_t width, unsigned step)
{
    for (std::size_t x = 0; x < width; ++x, pixels += 4, target += step) {
        const unsigned alpha = pixels[3];
        if (alpha == 255) {
            target[0] = pixels[0];
            target[1] = pixels[1];
            target[2] = pixels[2];
        } else {
            target[0] = overWhite8(pixels[0], alpha);
            target[1] = overWhite8(pixels[1], alpha);
            target[2] = overWhite8(pixels[2], alpha);
        }
        if (step == 4)
            target[3] = 0;
    }
}

struct Image {
    std::size_t width = 0;
    std::size_t height = 0;
    unsigned channels = 3;
};

// RGB into a 32-bit bitmap, the capture's case: the filtered rows are inflated into the end of
// the bitmap's own pixels and rebuilt from the top, each row landing where it is shown, so the
// only large buffer touched is the one the picture keeps. A row's filtered bytes start
// (width - 1) * (height - y) + 1 bytes past where the row lands, which is what rebuilding in
// place needs.
bool decodeInPlace(
    const std::vector<std::span<const std::uint8_t>> &parts, const Image &image, TBitmap &bitmap)
{
    std::uint8_t *pixels = bitmap.ScanLine(0);
    const std::size_t rowBytes = 3 * image.width;
    const std::size_t filteredSize = (rowBytes + 1) * image.height;
    const std::size_t total = 4 * image.width * image.height;
    std::uint8_t *filtered = pixels + (total - filteredSize);
    Stream stream;
    if (!joinParts(parts, {pixels, total - filteredSize}, stream))
        return false;
    if (!inflateExactly(stream.bytes, filtered, filteredSize)
        || !filtersKnown(filtered, rowBytes, image.height))
        return false;
    const std::vector<std::uint8_t> zeros(4 * image.width);
    const UnfilterRow unfilter = fastestUnfilterRow();
    const UnfilterPaethPair paethPair = fastestPaethPair();
    const std::size_t rowPixels = 4 * image.width;
    const std::uint8_t *above = zeros.data();
    for (std::size_t y = 0; y < image.height;) {
        const std::uint8_t *row = filtered + y * (rowBytes + 1);
        std::uint8_t *target = pixels + rowPixels * y;
        // Two Paeth rows go together where both land before the first one's filtered bytes,
        // which all but the last few rows do.
        if (paethPair && row[0] == 4 && y + 1 < image.height && row[rowBytes + 1] == 4
            && target + 2 * rowPixels <= row) {
            paethPair(row + 1, rowBytes + 1, 3, above, target, rowPixels, image.width);
            above = target + rowPixels;
            y += 2;
            continue;
        }
        unfilter(row[0], row + 1, static_cast<std::size_t>(pixels + total - (row + 1)), 3, above,
            target, image.width);
        above = target;
        ++y;
    }
    return true;
}

// Every other case inflates into a buffer of its own and rebuilds each row into a few rows of
// 4-byte pixels, from which it is packed or laid over white into the bitmap at once.
bool decodeThroughRows(const std::vector<std::span<const std::uint8_t>> &parts, const Image &image,
    TBitmap &bitmap, bool fourBytes)
{
    const std::size_t rowBytes = image.channels * image.width;
    const std::size_t filteredSize = (rowBytes + 1) * image.height;
    graphics::PixelBuffer filtered;
    std::vector<std::uint8_t> rows;
    Stream stream;
    try {
        filtered = graphics::PixelBuffer(filteredSize);
        rows.assign(5 * 4 * image.width, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (!joinParts(parts, {}, stream)
        || !inflateExactly(stream.bytes, filtered.data(), filteredSize)
        || !filtersKnown(filtered.data(), rowBytes, image.height))
        return false;
    const UnfilterRow unfilter = fastestUnfilterRow();
    const UnfilterPaethPair paethPair = fastestPaethPair();
    const std::uint8_t *end = filtered.data() + filteredSize;
    const std::size_t rowPixels = 4 * image.width;
    // Each rebuilt row goes to the bitmap at once, unless it is the first of a Paeth pair, which
    // goes with the second.
    const auto deliver = [&](const std::uint8_t *rebuilt, std::size_t y) {
        std::uint8_t *target = bitmap.ScanLine(static_cast<int>(y));
        if (image.channels == 4)
            compositeRow(rebuilt, target, image.width, fourBytes ? 4 : 3);
        else if (fourBytes)
            std::memcpy(target, rebuilt, rowPixels);
        else
            packRow(rebuilt, target, image.width);
    };
    // Four rows after the zeros: a pair goes to two adjacent ones, and neither may be the row
    // above (slot 4 stands for the zeros).
    std::uint8_t *const slots = rows.data() + rowPixels;
    std::size_t aboveSlot = 4;
    const auto above = [&] { return aboveSlot == 4 ? rows.data() : slots + rowPixels * aboveSlot; };
    for (std::size_t y = 0; y < image.height;) {
        const std::uint8_t *row = filtered.data() + y * (rowBytes + 1);
        if (paethPair && row[0] == 4 && y + 1 < image.height && row[rowBytes + 1] == 4) {
            const std::size_t first = aboveSlot == 0 ? 1 : aboveSlot == 1 ? 2 : 0;
            std::uint8_t *rebuilt = slots + rowPixels * first;
            paethPair(row + 1, rowBytes + 1, image.channels, above(), rebuilt, rowPixels, image.width);
            deliver(rebuilt, y);
            deliver(rebuilt + rowPixels, y + 1);
            aboveSlot = first + 1;
            y += 2;
            continue;
        }
        const std::size_t next = aboveSlot == 0 ? 1 : 0;
        std::uint8_t *rebuilt = slots + rowPixels * next;
        unfilter(row[0], row + 1, static_cast<std::size_t>(end - (row + 1)), image.channels,
            above(), rebuilt, image.width);
        deliver(rebuilt, y);
        aboveSlot = next;
        ++y;
    }
    return true;
}

} // namespace

std::optional<TBitmap> decodeDirect(std::span<const std::uint8_t> file, PixelFormat trueColour)
{
    const std::optional<Chunk> header = chunkAt(file, signatureBytes);
    if (!header || header->type != chunkIHDR || header->data.size() != 13)
        return std::nullopt;
    const std::uint8_t *fields = header->data.data();
    Image image;
    image.width = be32(fields);
    image.height = be32(fields + 4);
    const unsigned bitDepth = fields[8];
    const unsigned colourType = fields[9];
    // Compression, filter method and interlacing all 0: the only ones taken here.
    if (bitDepth != 8 || (colourType != 2 && colourType != 6) || fields[10] != 0 || fields[11] != 0
        || fields[12] != 0)
        return std::nullopt;
    // Rows wider than any screen are left to libpng too: the rows kept beside the image here are
    // then a few megabytes at most, whatever a header claims.
    constexpr std::size_t widestRow = std::size_t {1} << 16;
    if (image.width == 0 || image.height == 0 || image.width > widestRow
        || image.height > 0x7FFFFFFF)
        return std::nullopt;
    image.channels = colourType == 6 ? 4 : 3;

    // Ancillary chunks before the image data change nothing in how it reads, but for a
    // transparency chunk; any critical one but the image data (a palette, a second header, an
    // early end) is left to libpng's rules.
    std::optional<Chunk> chunk = chunkAt(file, header->end);
    while (chunk && chunk->type != chunkIDAT) {
        if (critical(chunk->type) || chunk->type == chunktRNS)
            return std::nullopt;
        chunk = chunkAt(file, chunk->end);
    }
    // libpng reads no further than the image data needs, so whatever follows the first run of
    // IDAT chunks is not looked at.
    std::vector<std::span<const std::uint8_t>> parts;
    for (; chunk && chunk->type == chunkIDAT; chunk = chunkAt(file, chunk->end))
        parts.push_back(chunk->data);
    if (parts.empty())
        return std::nullopt;

    if (trueColour != PixelFormat::pf24bit && trueColour != PixelFormat::pf32bit)
        return std::nullopt;
    const bool fourBytes = trueColour == PixelFormat::pf32bit;
    std::optional<TBitmap> bitmap = std::nullopt;
    if (SizeAllowed(static_cast<std::int64_t>(image.width), static_cast<std::int64_t>(image.height),
            trueColour)) {
        try {
            bitmap.emplace(static_cast<int>(image.width), static_cast<int>(image.height),
                trueColour, TBitmap::Fill::None);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    if (!bitmap)
        return std::nullopt;
    const bool inPlace = fourBytes && image.channels == 3
        && static_cast<std::size_t>(bitmap->RowBytes()) == 4 * image.width;
    const bool decoded = inPlace ? decodeInPlace(parts, image, *bitmap)
                                 : decodeThroughRows(parts, image, *bitmap, fourBytes);
    if (!decoded)
        return std::nullopt;
    const auto stride = static_cast<std::size_t>(bitmap->RowBytes());
    const std::size_t used = image.width * (fourBytes ? 4 : 3);
    if (stride != used) {
        for (std::size_t y = 0; y < image.height; ++y)
            std::memset(bitmap->ScanLine(static_cast<int>(y)) + used, 0, stride - used);
    }
    return bitmap;
}

} // namespace codecs::png
