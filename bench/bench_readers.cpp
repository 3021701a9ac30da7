// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding speed of our own readers on a screenshot-like 1920 x 1080 picture, in bytes of decoded
// pixels per second. The files are written here by small encoders of the benchmark's own.

#include "codecs/bmp.h"
#include "codecs/pcx.h"
#include "codecs/ppm.h"
#include "codecs/targa.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int Width = 1920;
constexpr int Height = 1080;

// The defaulted == compares all three channels. The Targa run-length encoder relies on it to find
// equal pixels.
struct Rgb
{
    std::uint8_t red, green, blue;
    bool operator==(const Rgb &) const = default;
};

// Flat window backgrounds, a gradient title bar, and rows of text-like strokes.
std::vector<Rgb> screenshot()
{
    // Row-major storage: pixel (x, y) sits at y * Width + x.
    std::vector<Rgb> pixels(static_cast<std::size_t>(Width) * Height);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            Rgb colour{240, 240, 240};
            if (y < 40) {
                // The title bar covers rows 0 to 39. Its level rises from 0 at x = 0 to 254 at x =
                // 1919 (1919 * 255 / 1920 truncates).
                const auto level = static_cast<std::uint8_t>(x * 255 / Width);
                colour = {static_cast<std::uint8_t>(20 + level / 2), static_cast<std::uint8_t>(60 + level / 3), 200};
            } else if (x < 300) {
                colour = {45, 48, 52};
            } else if (y > 80 && y < 1000 && x > 340 && x < 1800 && (y % 24) < 14) {
                // Glyph-like strokes: thin dark columns and bars with anti-aliased edges.
                const int cell = (x * 7 + (y / 24) * 13) % 11;
                // cell takes 11 values, so 2 of 11 columns are dark, 1 is grey and the rest are
                // white. Row 6 of every 24-row band adds a bar over cells 3 to 7.
                if (cell < 2)
                    colour = {30, 30, 30};
                else if (cell == 2)
                    colour = {140, 140, 140};
                else if ((y % 24) == 6 && cell < 8)
                    colour = {60, 60, 60};
                else
                    colour = {255, 255, 255};
            } else if (y > 1040) {
                // The bottom 39 rows get red from 1 to 39, and green repeats every 256 columns.
                // This gives a strip with few runs.
                colour = {static_cast<std::uint8_t>(y - 1040), static_cast<std::uint8_t>(x % 256), 128};
            }
            pixels[static_cast<std::size_t>(y) * Width + static_cast<std::size_t>(x)] = colour;
        }
    }
    return pixels;
}

const std::vector<Rgb> &picture()
{
    // The picture is built once, on the first call, and every encoder shares it.
    static const std::vector<Rgb> pixels = screenshot();
    return pixels;
}

const Rgb &at(int x, int y) { return picture()[static_cast<std::size_t>(y) * Width + static_cast<std::size_t>(x)]; }

// Little-endian, as BMP headers need: low byte first.
void put16(Bytes &bytes, unsigned value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes &bytes, std::uint32_t value)
{
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

// A BMP with a 40-byte header (or a V5 header with an opaque alpha channel), bottom-up.
Bytes bmp(int bits, bool v5)
{
    // Rows are padded up to a multiple of 4 bytes. 1920 * 3 = 5760 and 1920 * 4 = 7680 are
    // multiples already, so no padding is added here.
    const std::size_t stride = (static_cast<std::size_t>(Width) * static_cast<std::size_t>(bits) / 8 + 3) & ~std::size_t{3};
    const std::uint32_t headerSize = v5 ? 124 : 40;
    Bytes file;
    file.push_back('B');
    file.push_back('M');
    // File size is the 14-byte file header plus the info header plus the padded rows. For 24 bits
    // that is 14 + 40 + 5760 * 1080.
    put32(file, static_cast<std::uint32_t>(14 + headerSize + stride * Height));
    put32(file, 0);
    // Offset of the pixel data, which follows the two headers directly.
    put32(file, 14 + headerSize);
    put32(file, headerSize);
    put32(file, Width);
    // A positive height marks the rows as stored bottom-up.
    put32(file, Height);
    put16(file, 1);
    put16(file, static_cast<unsigned>(bits));
    // Compression 3 (bit-field masks) for the V5 header, so the four masks below are used.
    // Compression 0 (none) for the 40-byte header.
    put32(file, v5 ? 3 : 0);
    // The five remaining 40-byte header fields after compression: image size, two resolutions and
    // two palette counts, all zero.
    for (int i = 0; i < 5; ++i)
        put32(file, 0);
    if (v5) {
        for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
            put32(file, mask);
        // Zero-fills the rest of the 124-byte V5 header after the masks, so the pixels start at
        // the offset written above.
        file.resize(14 + headerSize, 0);
    }
    for (int y = Height - 1; y >= 0; --y) {
        const std::size_t start = file.size();
        for (int x = 0; x < Width; ++x) {
            const Rgb &c = at(x, y);
            // Pixels are written in blue, green, red order.
            file.insert(file.end(), {c.blue, c.green, c.red});
            if (bits == 32)
                file.push_back(v5 ? 255 : 0);
        }
        // Pads the row out to stride.
        file.resize(start + stride, 0);
    }
    return file;
}

// A 24-bit Targa, bottom-up, raw or run-length encoded with packets that may cross rows.
Bytes targa(bool rle)
{
    Bytes file(18, 0);
    // Image type 10 is run-length truecolour and 2 is raw truecolour. Descriptor byte 17 stays
    // zero, meaning bottom-left origin, which is why rows are emitted bottom-up.
    file[2] = rle ? 10 : 2;
    file[12] = Width & 0xFF;
    file[13] = Width >> 8;
    file[14] = Height & 0xFF;
    file[15] = Height >> 8;
    file[16] = 24;
    // All rows are flattened into one sequence, so a packet can run past the end of a row.
    std::vector<Rgb> order;
    for (int y = Height - 1; y >= 0; --y)
        for (int x = 0; x < Width; ++x)
            order.push_back(at(x, y));
    const auto pixel = [&file](const Rgb &c) { file.insert(file.end(), {c.blue, c.green, c.red}); };
    if (!rle) {
        for (const Rgb &c : order)
            pixel(c);
        return file;
    }
    for (std::size_t i = 0; i < order.size();) {
        std::size_t run = 1;
        // A repeat packet holds at most 128 pixels, since its count is stored as run - 1 in seven
        // bits.
        while (i + run < order.size() && run < 128 && order[i + run] == order[i])
            ++run;
        if (run > 1) {
            // The high bit marks a repeat packet. A run of 128 gives 0xFF, followed by one pixel.
            file.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            pixel(order[i]);
            i += run;
            continue;
        }
        std::size_t raw = 1;
        // A raw packet stops before any pixel that equals the one after it, so that pair can open
        // a repeat packet next. It also caps at 128.
        while (i + raw < order.size() && raw < 128 && !(i + raw + 1 < order.size() && order[i + raw] == order[i + raw + 1]))
            ++raw;
        // High bit clear, raw count minus one, then that many pixels.
        file.push_back(static_cast<std::uint8_t>(raw - 1));
        for (std::size_t k = 0; k < raw; ++k)
            pixel(order[i + k]);
        i += raw;
    }
    return file;
}

// A PCX of 8 bits in three planes, each plane line run-length encoded on its own.
Bytes pcx()
{
    Bytes file(128, 0);
    // Manufacturer byte, version 5, encoding 1 (run-length), 8 bits per plane.
    file[0] = 0x0A;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    // The window's end coordinates are inclusive, so 1919 and 1079 are stored.
    file[8] = (Width - 1) & 0xFF;
    file[9] = (Width - 1) >> 8;
    file[10] = (Height - 1) & 0xFF;
    file[11] = (Height - 1) >> 8;
    // Three colour planes, and 1920 bytes per plane line at offset 66.
    file[65] = 3;
    file[66] = Width & 0xFF;
    file[67] = Width >> 8;
    std::vector<std::uint8_t> plane(Width);
    for (int y = 0; y < Height; ++y) {
        for (int channel = 0; channel < 3; ++channel) {
            for (int x = 0; x < Width; ++x) {
                const Rgb &c = at(x, y);
                // Each image row becomes three plane lines, red then green then blue, each encoded
                // separately.
                plane[static_cast<std::size_t>(x)] = channel == 0 ? c.red : channel == 1 ? c.green : c.blue;
            }
            for (std::size_t i = 0; i < plane.size();) {
                std::size_t run = 1;
                // The count has to fit in the six bits below 0xC0, so runs stop at 63.
                while (i + run < plane.size() && run < 63 && plane[i + run] == plane[i])
                    ++run;
                // A lone byte of 0xC0 or more would read as a count. It is written as a run of
                // one, 0xC1, followed by the byte.
                if (run > 1 || plane[i] >= 0xC0)
                    file.push_back(static_cast<std::uint8_t>(0xC0 | run));
                file.push_back(plane[i]);
                i += run;
            }
        }
    }
    return file;
}

Bytes ppm()
{
    // Binary P6 header with a maximum sample value of 255, followed by RGB triples.
    const std::string header = "P6\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n";
    Bytes file(header.begin(), header.end());
    for (const Rgb &c : picture())
        file.insert(file.end(), {c.red, c.green, c.blue});
    return file;
}

// Decodes the same bytes on every iteration. An empty image counts as a failed decode and ends the
// case as an error.
template <typename Decode>
void run(benchmark::State &state, const Bytes &file, Decode decode)
{
    std::int64_t bytes = 0;
    for (auto _ : state) {
        codecs::Decoded decoded = decode(file);
        if (decoded.image.Empty()) {
            state.SkipWithError("decode failed");
            return;
        }
        // Throughput counts decoded image bytes, not file bytes, so every format is measured
        // against the same output.
        bytes = decoded.image.ByteSize();
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BmpRgb24(benchmark::State &state)
{
    // The static file is built on the first call, before the timed loop starts, and later runs
    // reuse it.
    static const Bytes file = bmp(24, false);
    run(state, file, codecs::decodeBmp);
}

void BmpRgb32(benchmark::State &state)
{
    static const Bytes file = bmp(32, false);
    run(state, file, codecs::decodeBmp);
}

// The V5 header with an alpha mask, with alpha set to 255 in every pixel.
void BmpArgb32Opaque(benchmark::State &state)
{
    static const Bytes file = bmp(32, true);
    run(state, file, codecs::decodeBmp);
}

void TargaRaw(benchmark::State &state)
{
    static const Bytes file = targa(false);
    run(state, file, codecs::decodeTarga);
}

void TargaRle(benchmark::State &state)
{
    static const Bytes file = targa(true);
    run(state, file, codecs::decodeTarga);
}

void Pcx24(benchmark::State &state)
{
    static const Bytes file = pcx();
    run(state, file, codecs::decodePcx);
}

void NetpbmP6(benchmark::State &state)
{
    static const Bytes file = ppm();
    run(state, file, codecs::decodeNetpbm);
}

} // namespace

BENCHMARK(BmpRgb24)->Unit(benchmark::kMillisecond);
BENCHMARK(BmpRgb32)->Unit(benchmark::kMillisecond);
BENCHMARK(BmpArgb32Opaque)->Unit(benchmark::kMillisecond);
BENCHMARK(TargaRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(TargaRle)->Unit(benchmark::kMillisecond);
BENCHMARK(Pcx24)->Unit(benchmark::kMillisecond);
BENCHMARK(NetpbmP6)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
