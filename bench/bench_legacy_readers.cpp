// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding speed of the legacy format readers on a screenshot-like 1920 × 1080 picture (Photo CD
// at its fixed 768 × 512), in bytes of decoded pixels per second. The files are written here by
// small encoders of the benchmark's own.

#include "codecs/autodesk.h"
#include "codecs/cut.h"
#include "codecs/pcd.h"
#include "codecs/psd.h"
#include "codecs/psp.h"
#include "codecs/rla.h"
#include "codecs/sgi.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The picture's size, shared by every encoder and by Picture's layout; the Photo CD file reads
// only the top-left 768 × 512, which lies inside it.
constexpr int Width = 1920;
constexpr int Height = 1080;

// Red, green and blue planes of a desktop: flat panels, a shaded title bar, lines of text-like
// strokes with grey edges, and a strip of colour noise at the bottom.
struct Picture {
    // One byte per pixel per plane, stored row by row, so pixel (x, y) sits at index y × Width +
    // x; for example (10, 2) is at 3850.
    std::array<Bytes, 3> planes;
    // Reads one channel value with no bounds check; channel 0, 1 and 2 are the planes that
    // picture() fills with red, green and blue.
    std::uint8_t at(int channel, int x, int y) const
    {
        return planes[static_cast<std::size_t>(channel)]
                     [static_cast<std::size_t>(y) * Width + static_cast<std::size_t>(x)];
    }
};

// Builds the picture once, on the first call from any encoder, and returns that same instance
// afterwards; every benchmark makes its file before calling decodeLoop, so this work falls outside
// the timed loops.
const Picture &picture()
{
    static const Picture made = [] {
        Picture p;
        for (auto &plane : p.planes)
            plane.resize(static_cast<std::size_t>(Width) * Height);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                // Light grey background for every pixel that no branch below claims.
                std::array<int, 3> rgb = {236, 236, 236};
                // The branches are tried in order, so the 36-row title bar also covers the top of
                // the left panel; across it red climbs from 30 at x = 0 to 89 at x = 1919 and
                // green from 70 to 149, so each plane changes value only every few dozen pixels.
                if (y < 36) {
                    rgb = {30 + x * 60 / Width, 70 + x * 80 / Width, 190};
                } else if (x < 280) {
                    // Dark side panel, 280 pixels wide, below the title bar.
                    rgb = {44, 47, 51};
                } else if (y > 70 && y < 1010 && x > 320 && x < 1820 && y % 22 < 13) {
                    const int cell = (x * 5 + y / 22 * 17) % 9;
                    rgb = cell < 2  ? std::array<int, 3> {25, 25, 25}
                        : cell == 2 ? std::array<int, 3> {150, 150, 150}
                                    : std::array<int, 3> {255, 255, 255};
                } else if (y > 1040) {
                    // The bottom 39 rows: red and green change with every pixel, so those planes
                    // fall back to literals, while blue stays constant along each row and packs as
                    // runs.
                    rgb = {(x * 7 + y * 3) % 256, (x * 13) % 256, (y * 11) % 256};
                }
                // Every rgb value is already within 0..255, so the cast keeps it unchanged.
                for (std::size_t c = 0; c < 3; ++c)
                    p.planes[c][static_cast<std::size_t>(y) * Width + static_cast<std::size_t>(x)]
                        = static_cast<std::uint8_t>(rgb[c]);
            }
        }
        return p;
    }();
    return made;
}

// The picture in 3-3-2 colour indexes, for the indexed formats.
std::uint8_t indexAt(int x, int y)
{
    const Picture &p = picture();
    // Packs the top three bits of red into bits 7–5, the top three of green into bits 4–2 and the
    // top two of blue into bits 1–0; the background 236, 236, 236 becomes 0xE0 | 0x1C | 3 = 0xFF.
    return static_cast<std::uint8_t>(
        (p.at(0, x, y) & 0xE0) | (p.at(1, x, y) & 0xE0) >> 3 | p.at(2, x, y) >> 6);
}

// Appends the low size bytes of value, most significant first: be(bytes, 0x1234, 2) adds 0x12 then
// 0x34, and any higher bytes are dropped.
void be(Bytes &bytes, std::uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Same as be but least significant first: le(bytes, 0x1234, 2) adds 0x34 then 0x12.
void le(Bytes &bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Splits a row into runs of at least minRun equal bytes (up to maxRun) and literals in between
// (up to maxLiteral), handing each to the format's writer.
void runs(const Bytes &row, std::size_t minRun, std::size_t maxRun, std::size_t maxLiteral,
    const std::function<void(std::uint8_t, std::size_t)> &run,
    const std::function<void(const std::uint8_t *, std::size_t)> &literal)
{
    std::size_t i = 0;
    while (i < row.size()) {
        std::size_t j = i + 1;
        // Measures the run that starts at i, capped at maxRun; with maxRun 128, 300 equal bytes
        // come out as runs of 128, 128 and 44.
        while (j < row.size() && row[j] == row[i] && j - i < maxRun)
            ++j;
        // A run shorter than minRun is not emitted; its bytes go into the literal that follows.
        if (j - i >= minRun) {
            run(row[i], j - i);
            i = j;
            continue;
        }
        // A literal grows until it reaches maxLiteral bytes, reaches the row's end or reaches a
        // spot where minRun equal bytes begin, so that run comes out next. With minRun 3 the row 7
        // 1 2 2 2 9 gives literal 7 1, run 2 × 3, literal 9.
        j = i + 1;
        while (j < row.size() && j - i < maxLiteral
            && !(j + minRun - 1 < row.size()
                && std::all_of(row.begin() + static_cast<std::ptrdiff_t>(j),
                    row.begin() + static_cast<std::ptrdiff_t>(j + minRun),
                    [&](std::uint8_t v) { return v == row[j]; })))
            ++j;
        // A literal holds at least the byte at i, so i advances on every pass.
        literal(row.data() + i, j - i);
        i = j;
    }
}

// Copies row y of one plane; the encoders take rows by value and hand them to runs.
Bytes planeRow(int channel, int y)
{
    const Bytes &plane = picture().planes[static_cast<std::size_t>(channel)];
    const auto start = plane.begin() + static_cast<std::ptrdiff_t>(y) * Width;
    return Bytes(start, start + Width);
}

Bytes rlaFile()
{
    Bytes file;
    // Two identical windows of 0 to Width − 1 and 0 to Height − 1, each value 2 bytes big-endian.
    for (int value : {0, Width - 1, 0, Height - 1, 0, Width - 1, 0, Height - 1})
        be(file, static_cast<std::uint64_t>(value), 2);
    for (int value : {0, 0, 3, 0, 0, 0})
        be(file, static_cast<std::uint64_t>(value), 2);
    // Zero-fills the header up to offset 658, where the channel depth goes.
    file.resize(658);
    be(file, 8, 2); // bits a channel
    // Pads the header to 740 bytes; the table of line offsets starts there.
    file.resize(740);
    Bytes lines;
    std::vector<std::uint32_t> offsets;
    // Line data begins after one 4-byte offset per line: 740 + 4 × 1080 = 5060.
    const std::size_t tableEnd = 740 + 4 * static_cast<std::size_t>(Height);
    for (int line = 0; line < Height; ++line) {
        // Each offset is absolute in the file and is taken before the line's data is appended.
        offsets.push_back(static_cast<std::uint32_t>(tableEnd + lines.size()));
        for (int channel = 0; channel < 3; ++channel) {
            Bytes packed;
            // Lines are stored bottom row first; each line holds red, green and blue in turn, each
            // as a 2-byte length followed by its packed bytes.
            runs(
                planeRow(channel, Height - 1 - line), 2, 128, 128,
                [&](std::uint8_t value, std::size_t count) {
                    // A run of n (2 to 128) is stored as n − 1, which is 1 to 127 as a signed
                    // byte, followed by the value.
                    packed.push_back(static_cast<std::uint8_t>(count - 1));
                    packed.push_back(value);
                },
                [&](const std::uint8_t *data, std::size_t count) {
                    // A literal of n bytes (1 to 128) is stored as −n, 0xFF down to 0x80, so the
                    // sign of the first byte tells a literal from a run.
                    packed.push_back(static_cast<std::uint8_t>(-static_cast<int>(count)));
                    packed.insert(packed.end(), data, data + count);
                });
            be(lines, packed.size(), 2);
            lines.insert(lines.end(), packed.begin(), packed.end());
        }
    }
    // The table can be written only now, once packing has fixed every offset.
    for (std::uint32_t offset : offsets)
        be(file, offset, 4);
    file.insert(file.end(), lines.begin(), lines.end());
    return file;
}

Bytes sgiFile(bool packed)
{
    Bytes file;
    // SGI magic number, then the storage byte (1 run-length, 0 verbatim), then 1 byte for each
    // channel value.
    be(file, 474, 2);
    file.push_back(packed ? 1 : 0);
    file.push_back(1);
    // Dimension count 3, then width, height and 3 channels.
    for (int value : {3, Width, Height, 3})
        be(file, static_cast<std::uint64_t>(value), 2);
    // Minimum and maximum pixel values 0 and 255, then zero padding to the 512-byte header.
    be(file, 0, 4);
    be(file, 255, 4);
    file.resize(512);
    if (!packed) {
        // Verbatim: each channel's plane whole, bottom row first.
        for (int channel = 0; channel < 3; ++channel) {
            for (int y = Height - 1; y >= 0; --y) {
                const Bytes row = planeRow(channel, y);
                file.insert(file.end(), row.begin(), row.end());
            }
        }
        return file;
    }
    std::vector<Bytes> rows;
    for (int channel = 0; channel < 3; ++channel) {
        for (int y = Height - 1; y >= 0; --y) {
            Bytes row;
            // A run count n (2 to 127) keeps the high bit clear, while a literal sets it, so 5
            // literal bytes start with 0x85.
            runs(
                planeRow(channel, y), 2, 127, 127,
                [&](std::uint8_t value, std::size_t count) {
                    row.push_back(static_cast<std::uint8_t>(count));
                    row.push_back(value);
                },
                [&](const std::uint8_t *data, std::size_t count) {
                    row.push_back(static_cast<std::uint8_t>(0x80 | count));
                    row.insert(row.end(), data, data + count);
                });
            // A zero count ends each row.
            row.push_back(0);
            rows.push_back(std::move(row));
        }
    }
    // Row data starts after the header and two tables of 3 × 1080 four-byte entries: 512 + 8 ×
    // 3240 = 26432.
    std::size_t offset = 512 + 8 * rows.size();
    // Start offsets come first in channel-then-bottom-up order, then the lengths in the same
    // order, then the rows back to back.
    for (const Bytes &row : rows) {
        be(file, offset, 4);
        offset += row.size();
    }
    for (const Bytes &row : rows)
        be(file, row.size(), 4);
    for (const Bytes &row : rows)
        file.insert(file.end(), row.begin(), row.end());
    return file;
}

Bytes psdFile(bool packed)
{
    // Signature, version 1, then six reserved zero bytes.
    Bytes file = {'8', 'B', 'P', 'S'};
    be(file, 1, 2);
    file.resize(file.size() + 6);
    // 3 channels, height before width, 8 bits a channel, colour mode 3.
    be(file, 3, 2);
    be(file, Height, 4);
    be(file, Width, 4);
    be(file, 8, 2);
    be(file, 3, 2);
    be(file, 0, 4); // colour mode data
    be(file, 0, 4); // image resources
    be(file, 0, 4); // layers
    // Compression 0 is raw and 1 is PackBits.
    be(file, packed ? 1 : 0, 2);
    if (!packed) {
        // Raw: the planes whole, top row first, with no table of row lengths.
        for (const Bytes &plane : picture().planes)
            file.insert(file.end(), plane.begin(), plane.end());
        return file;
    }
    std::vector<Bytes> rows;
    for (int channel = 0; channel < 3; ++channel) {
        for (int y = 0; y < Height; ++y) {
            Bytes row;
            // PackBits: a run of n (3 to 128) is stored as 1 − n, so 128 becomes 0x81, and a
            // literal of n as n − 1, 0 to 127; runs of 2 stay inside literals.
            runs(
                planeRow(channel, y), 3, 128, 128,
                [&](std::uint8_t value, std::size_t count) {
                    row.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(count)));
                    row.push_back(value);
                },
                [&](const std::uint8_t *data, std::size_t count) {
                    row.push_back(static_cast<std::uint8_t>(count - 1));
                    row.insert(row.end(), data, data + count);
                });
            rows.push_back(std::move(row));
        }
    }
    // Every row's packed length, 2 bytes each in the same channel-major order, comes before all
    // the data.
    for (const Bytes &row : rows)
        be(file, row.size(), 2);
    for (const Bytes &row : rows)
        file.insert(file.end(), row.begin(), row.end());
    return file;
}

Bytes celFile()
{
    Bytes file;
    // Five 2-byte little-endian fields (0x9119, width, height and two zeros), followed by 8 bits a
    // pixel and a zero byte.
    for (int value : {0x9119, Width, Height, 0, 0})
        le(file, static_cast<std::uint64_t>(value), 2);
    file.push_back(8);
    file.push_back(0);
    // Pixel data size: 1920 × 1080 = 2073600 bytes.
    le(file, static_cast<std::uint64_t>(Width) * Height, 4);
    file.resize(32);
    // Palette in indexAt's 3-3-2 layout, each component scaled into 0..56 (blue 0..48), so index
    // 0xFF gives 56, 56, 48.
    for (int i = 0; i < 256; ++i) {
        file.push_back(static_cast<std::uint8_t>((i & 0xE0) >> 2));
        file.push_back(static_cast<std::uint8_t>((i & 0x1C) << 1));
        file.push_back(static_cast<std::uint8_t>((i & 0x03) << 4));
    }
    // One index byte per pixel, top row first, uncompressed.
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            file.push_back(indexAt(x, y));
    return file;
}

Bytes cutFile()
{
    Bytes file;
    // Width, height and a zero field, 2 bytes each.
    for (int value : {Width, Height, 0})
        le(file, static_cast<std::uint64_t>(value), 2);
    for (int y = 0; y < Height; ++y) {
        Bytes row(Width);
        for (int x = 0; x < Width; ++x)
            row[static_cast<std::size_t>(x)] = indexAt(x, y);
        Bytes line;
        // A run of n (3 to 127) is stored as 0x80 | n and the value, a literal of n as n and its
        // bytes; a 0 ends the line, and the line's 2-byte length counts that 0.
        runs(
            row, 3, 127, 127,
            [&](std::uint8_t value, std::size_t count) {
                line.push_back(static_cast<std::uint8_t>(0x80 | count));
                line.push_back(value);
            },
            [&](const std::uint8_t *data, std::size_t count) {
                line.push_back(static_cast<std::uint8_t>(count));
                line.insert(line.end(), data, data + count);
            });
        line.push_back(0);
        le(file, line.size(), 2);
        file.insert(file.end(), line.begin(), line.end());
    }
    return file;
}

// The top-left 768 × 512 of the picture in PhotoYCC (luma and chroma straight from the colour,
// which is all a decoding speed needs).
Bytes pcdFile()
{
    // The first 0x30000 bytes stay zero except the signature at 0x800; pixel data is appended from
    // offset 0x30000 on.
    Bytes file(0x30000);
    const char signature[] = "PCD_IPI";
    std::copy(signature, signature + 7, file.begin() + 0x800);
    const Picture &p = picture();
    // For each pair of rows: two 768-byte luma rows, then 384 bytes from blue and 384 from red,
    // both taken at even columns of the pair's first row; 256 pairs of 2304 bytes make 589824
    // bytes.
    for (int y = 0; y < 512; y += 2) {
        for (int row = y; row < y + 2; ++row)
            for (int x = 0; x < 768; ++x)
                file.push_back(static_cast<std::uint8_t>(
                    (p.at(0, x, row) * 3 + p.at(1, x, row) * 6 + p.at(2, x, row)) / 14));
        for (int x = 0; x < 768; x += 2)
            file.push_back(static_cast<std::uint8_t>(128 + p.at(2, x, y) / 4));
        for (int x = 0; x < 768; x += 2)
            file.push_back(static_cast<std::uint8_t>(128 + p.at(0, x, y) / 4));
    }
    return file;
}

// Version 6 with a composite image bank: its three channels each deflated.
Bytes pspFile()
{
    // Wraps data as a block: marker, 2-byte id, 4-byte length, then the data; blocks nest by
    // passing one block's bytes as another's data.
    const auto block = [](Bytes &out, int id, const Bytes &data) {
        out.insert(out.end(), {'~', 'B', 'K', 0});
        le(out, static_cast<std::uint64_t>(id), 2);
        le(out, data.size(), 4);
        out.insert(out.end(), data.begin(), data.end());
    };
    // 32-byte header holding the 27-byte signature with zero padding, followed by version 6.0.
    Bytes file(32);
    const std::string signature = "Paint Shop Pro Image File\n\x1a";
    std::copy(signature.begin(), signature.end(), file.begin());
    le(file, 6, 2);
    le(file, 0, 2);

    Bytes attributes;
    le(attributes, 46, 4);
    le(attributes, Width, 4);
    le(attributes, Height, 4);
    attributes.resize(attributes.size() + 9); // resolution and its unit
    le(attributes, 2, 2);                     // LZ77
    le(attributes, 24, 2);
    // Pads the attribute data with zeros to 50 bytes.
    attributes.resize(46 + 4);
    block(file, 0, attributes);

    Bytes image;
    le(image, 8, 4);
    le(image, 1, 2);
    le(image, 3, 2);
    for (int channel = 0; channel < 3; ++channel) {
        const Bytes &plane = picture().planes[static_cast<std::size_t>(channel)];
        // compressBound gives the largest possible deflate output; compress2 writes the real size
        // back into packedSize, which then trims the buffer.
        uLongf packedSize = compressBound(plane.size());
        Bytes packed(packedSize);
        compress2(packed.data(), &packedSize, plane.data(), plane.size(), 6);
        packed.resize(packedSize);
        Bytes data;
        // Channel data: 16, the compressed size, the plane's uncompressed 2073600 bytes, the
        // composite and channel codes, then the zlib stream.
        le(data, 16, 4);
        le(data, packed.size(), 4);
        le(data, plane.size(), 4);
        le(data, 8, 2);                                       // composite image
        le(data, static_cast<std::uint64_t>(channel + 1), 2); // red, green, blue
        data.insert(data.end(), packed.begin(), packed.end());
        block(image, 5, data);
    }
    Bytes attributesOfImage;
    le(attributesOfImage, 24, 4);
    le(attributesOfImage, Width, 4);
    le(attributesOfImage, Height, 4);
    le(attributesOfImage, 24, 2);
    le(attributesOfImage, 2, 2);
    le(attributesOfImage, 1, 2);
    le(attributesOfImage, 1 << 24, 4);
    le(attributesOfImage, 0, 2);
    // Bank: header 8 and 1, then the image attributes (id 17) before the image (id 9), all nested
    // in block 16 at the end of the file.
    Bytes bank;
    le(bank, 8, 4);
    le(bank, 1, 4);
    block(bank, 17, attributesOfImage);
    block(bank, 9, image);
    block(file, 16, bank);
    return file;
}

template <typename Decode>
void decodeLoop(benchmark::State &state, const Bytes &file, Decode decode)
{
    std::int64_t pixelBytes = 0;
    for (auto _ : state) {
        // The whole file is decoded in each iteration; an empty image stops the benchmark with the
        // decoder's failure text.
        codecs::Decoded decoded = decode(file);
        if (decoded.image.Empty()) {
            state.SkipWithError(std::string(decoded.failure).c_str());
            return;
        }
        // Size of the last decoded image; multiplied by the iteration count it gives throughput in
        // decoded pixel bytes.
        pixelBytes = decoded.image.ByteSize();
        // Keeps the decoded image observed so the call is not optimized away.
        benchmark::DoNotOptimize(decoded.image.ScanLine(0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pixelBytes);
}

void BM_RlaRunLength(benchmark::State &state)
{
    // The static file is built on the first call, before any timed iteration, and then reused on
    // later calls.
    static const Bytes file = rlaFile();
    decodeLoop(state, file, [](const Bytes &bytes) { return codecs::decodeRla(bytes); });
}
void BM_SgiRunLength(benchmark::State &state)
{
    static const Bytes file = sgiFile(true);
    decodeLoop(state, file, [](const Bytes &bytes) { return codecs::decodeSgi(bytes); });
}
void BM_SgiVerbatim(benchmark::State &state)
{
    static const Bytes file = sgiFile(false);
    decodeLoop(state, file, [](const Bytes &bytes) { return codecs::decodeSgi(bytes); });
}
void BM_PsdRaw(benchmark::State &state)
{
    static const Bytes file = psdFile(false);
    decodeLoop(state, file, [](const Bytes &bytes) { return codecs::decodePsd(bytes); });
}
void BM_PsdPackBits(benchmark::State &state)
{
    static const Bytes file = psdFile(true);
    decodeLoop(state, file, [](const Bytes &bytes) { return codecs::decodePsd(bytes); });
}
void BM_AutodeskCel(benchmark::State &state)
{
    static const Bytes file = celFile();
    decodeLoop(state, file, [](const Bytes &bytes) { return codecs::decodeAutodesk(bytes); });
}
void BM_DrHaloCut(benchmark::State &state)
{
    static const Bytes file = cutFile();
    decodeLoop(state, file, [](const Bytes &bytes) { return codecs::decodeCut(bytes, {}); });
}
void BM_PhotoCd768x512(benchmark::State &state)
{
    static const Bytes file = pcdFile();
    decodeLoop(state, file, [](const Bytes &bytes) { return codecs::decodePcd(bytes); });
}
void BM_PaintShopProLz77(benchmark::State &state)
{
    static const Bytes file = pspFile();
    decodeLoop(state, file, [](const Bytes &bytes) { return codecs::decodePsp(bytes); });
}

// What every decoding above pays before its first pixel: a new 1920 × 1080 bitmap, written once
// (fresh pages are faulted in as they are first written).
void BM_NewBitmapOnly(benchmark::State &state)
{
    // The registered argument, 8 or 24, is cast to a PixelFormat.
    const auto format = static_cast<PixelFormat>(state.range(0));
    std::int64_t pixelBytes = 0;
    for (auto _ : state) {
        auto image = codecs::allocate(Width, Height, format);
        // Writes every byte of every row, each row with its own y value, so all of the bitmap's
        // pages are touched.
        for (int y = 0; y < Height; ++y)
            std::fill_n(image->ScanLine(y), image->RowBytes(), static_cast<std::uint8_t>(y));
        pixelBytes = image->ByteSize();
        benchmark::DoNotOptimize(image->ScanLine(0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pixelBytes);
}

} // namespace

// Registers the bitmap-only cost for both arguments first, then one benchmark per reader, all
// reported in milliseconds.
BENCHMARK(BM_NewBitmapOnly)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RlaRunLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiRunLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiVerbatim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutodeskCel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrHaloCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoCd768x512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintShopProLz77)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
