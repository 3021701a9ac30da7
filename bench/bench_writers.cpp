// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG and JPEG writers against libpng and libjpeg-turbo driven directly with the same
// settings, on a 1920 × 1080 screenshot-like 32-bit image.
#include "codecs/jpeg.h"
#include "codecs/pngwriter.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Window chrome, flat panels, lines of "text", a gradient and a photo-like area, as screenshots
// have them.
TBitmap screenshot()
{
    constexpr int width = 1920, height = 1080;
    TBitmap bitmap(width, height, PixelFormat::pf32bit);
    // A xorshift generator with shifts 13, 17 and 5 and a fixed seed, so every run encodes
    // identical pixels.
    std::uint32_t noise = 2463534242u;
    const auto random = [&noise] {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        return noise;
    };
    for (int y = 0; y < height; ++y) {
        std::uint8_t *pixel = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x, pixel += 4) {
            // Bytes are stored as blue, green, red, then an unused fourth byte.
            std::uint8_t blue = 0xF0, green = 0xF0, red = 0xF0; // desktop panel
            if (y < 32) {                                       // title bar gradient
                // Blue falls from 200 at x = 0 to 105 at x = 1919. Green rises from 120 to 151
                // over the 32 title rows.
                blue = static_cast<std::uint8_t>(200 - x / 20);
                green = static_cast<std::uint8_t>(120 + y);
                red = 40;
            } else if (x < 260) { // side bar
                blue = 0x3C, green = 0x32, red = 0x2D;
                // Light bars in the side bar every 28 rows, 14 rows tall, with widths that vary by
                // row and short gaps.
                if ((y - 40) % 28 < 14 && x > 20 && x < 20 + (y * 7 % 200) && (x / 3 + y) % 5 != 0)
                    blue = green = red = 0xDD;
            } else if (x > 1300 && y > 500 && y < 1000) { // photo
                const double u = x / 300.0, v = y / 200.0;
                // shade stays within 0.1 to 0.9, so the largest sum, red at 0.9 * 150 + 60 + 11 =
                // 206, stays below 256.
                const double shade = 0.5 + 0.4 * std::sin(u * 2.1 + v) * std::cos(v * 1.7 - u);
                blue = static_cast<std::uint8_t>(shade * 180 + random() % 12);
                green = static_cast<std::uint8_t>(shade * 200 + random() % 12);
                red = static_cast<std::uint8_t>(shade * 150 + 60 + random() % 12);
            } else if ((y - 60) % 22 < 12 && x > 300 && x < 300 + (y * 13 % 900)) { // text lines
                // Dark pixels in text rows where the mixed pattern of x and y hits, with every
                // seventh 6-pixel column left blank.
                const bool ink = ((x * 7 + y * 3) % 11 < 5) && ((x / 6) % 7 != 0);
                blue = green = red = ink ? 0x20 : 0xFF;
            } else if (x > 280) {
                blue = green = red = 0xFF;
            }
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
            pixel[3] = 0;
        }
    }
    return bitmap;
}

const TBitmap &image()
{
    // Built once and shared by all four benchmarks. The first call pays for it.
    static const TBitmap bitmap = screenshot();
    return bitmap;
}

void ourPng(benchmark::State &state)
{
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        // The writer delivers output in pieces through the callback, which appends each piece to
        // out.
        codecs::encodePng(image(), [&out](const void *data, std::size_t size) {
            const auto *bytes = static_cast<const std::uint8_t *>(data);
            out.insert(out.end(), bytes, bytes + size);
        });
        benchmark::DoNotOptimize(out.data());
    }
    // Records the size of the last iteration's output, to compare compression alongside speed.
    state.counters["bytes"] = static_cast<double>(out.size());
}

void appendPng(png_structp png, png_bytep data, png_size_t size)
{
    // The I/O pointer is &out, handed over by png_set_write_fn.
    auto *out = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void libpng(benchmark::State &state)
{
    std::vector<std::uint8_t> out;
    const TBitmap &bitmap = image();
    for (auto _ : state) {
        out.clear();
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports errors by jumping back here, and any error ends the process.
        if (setjmp(png_jmpbuf(png)))
            std::abort();
        png_set_write_fn(png, &out, appendPng, nullptr);
        png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()),
            static_cast<png_uint_32>(bitmap.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
            PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Only the Sub filter, so libpng does not try each filter per row.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 7);
        png_set_compression_mem_level(png, 8);
        png_set_compression_window_bits(png, 15);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
        png_write_info(png, info);
        // The source rows are four bytes per pixel in blue, green, red, filler order. These
        // transforms swap to RGB and drop the trailing filler byte, to match the 8-bit RGB header.
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        for (int y = 0; y < bitmap.Height(); ++y)
            png_write_row(png, bitmap.ScanLine(y));
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

void ourJpeg(benchmark::State &state)
{
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        codecs::encodeJpeg(image(), [&out](const void *data, std::size_t size) {
            const auto *bytes = static_cast<const std::uint8_t *>(data);
            out.insert(out.end(), bytes, bytes + size);
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

void libjpeg(benchmark::State &state)
{
    const TBitmap &bitmap = image();
    std::size_t bytes = 0;
    for (auto _ : state) {
        jpeg_compress_struct info {};
        jpeg_error_mgr errors {};
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        unsigned char *buffer = nullptr;
        unsigned long size = 0;
        // libjpeg allocates the output buffer and sets size when compression finishes. The buffer
        // is freed with std::free after each iteration.
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = static_cast<JDIMENSION>(bitmap.Width());
        info.image_height = static_cast<JDIMENSION>(bitmap.Height());
        info.input_components = 4;
        // The libjpeg-turbo BGRX input colour space takes the bitmap's four-byte rows as they are.
        info.in_color_space = JCS_EXT_BGRX;
        // jpeg_set_defaults depends on in_color_space, so it is called after that field is set.
        jpeg_set_defaults(&info);
        // Quality 90. TRUE forces baseline-compatible quantisation tables.
        jpeg_set_quality(&info, 90, TRUE);
        info.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&info, TRUE);
        // One scan line per call, taken directly from the bitmap.
        while (info.next_scanline < info.image_height) {
            JSAMPROW row
                = const_cast<JSAMPROW>(bitmap.ScanLine(static_cast<int>(info.next_scanline)));
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        bytes = size;
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

} // namespace

// Each case runs for at least three seconds.
BENCHMARK(ourPng)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(libpng)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(ourJpeg)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(libjpeg)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_MAIN();
