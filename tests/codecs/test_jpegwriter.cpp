// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/jpeg.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

using namespace codectest;

namespace {

// One marker segment: the code byte after FF and the payload that follows the two length bytes.
struct Segment {
    std::uint8_t marker;
    std::vector<std::uint8_t> data; // after the length
};

// The marker segments up to the first scan.
std::vector<Segment> headerSegments(const std::vector<std::uint8_t> &file)
{
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    std::vector<Segment> segments;
    std::size_t at = 2;
    // The SOS segment is kept (its header only) and ends the walk, since entropy-coded data
    // follows it with no length. Each payload runs from at + 4 to at + 2 + length, so it holds
    // length - 2 bytes.
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const std::uint8_t marker = file[at + 1];
        const std::size_t length = std::size_t {file[at + 2]} << 8 | file[at + 3];
        segments.push_back({marker,
            std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length))});
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return segments;
}

// Every segment of the whole file, entropy-coded data skipped.
std::vector<std::uint8_t> allMarkers(const std::vector<std::uint8_t> &file)
{
    // Each FF pair is read as a marker except FF 00, a stuffed data byte, and FF FF, fill; restart
    // markers and EOI are counted. Starting at 2 leaves out SOI.
    std::vector<std::uint8_t> markers;
    for (std::size_t at = 2; at + 1 < file.size(); ++at)
        if (file[at] == 0xFF && file[at + 1] != 0x00 && file[at + 1] != 0xFF)
            markers.push_back(file[at + 1]);
    return markers;
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

Decoded decodeWithLibjpeg(const std::vector<std::uint8_t> &file)
{
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    // Set after jpeg_read_header, which fills in the default output colour space, and before
    // jpeg_start_decompress fixes the output, so grey or YCbCr data come out as RGB.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Decoded out {static_cast<int>(info.output_width), static_cast<int>(info.output_height), {}};
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    // Each call reads one scanline into the row at output_scanline × width × 3 and advances
    // output_scanline.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgb.data()
            + static_cast<std::size_t>(info.output_scanline) * static_cast<std::size_t>(out.width)
                * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// libjpeg's own encoding with the writer's settings written out, from RGB rows.
std::vector<std::uint8_t> referenceEncoding(const TBitmap &bitmap)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(bitmap.Width());
    info.image_height = static_cast<JDIMENSION>(bitmap.Height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults must come after in_color_space, since the defaults depend on it, and
    // jpeg_set_quality after the defaults so its scaled tables replace them; TRUE limits the table
    // entries to baseline's 1 to 255.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap.Width()) * 3);
    while (info.next_scanline < info.image_height) {
        // The shifts read red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7 of each
        // TColor, written as one RGB triple per pixel.
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor colour = bitmap.Pixel(x, static_cast<int>(info.next_scanline));
            row[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(colour >> 16);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(colour >> 8);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>(colour);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocates the output with malloc, so the bytes are copied out and the buffer
    // released with std::free.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The example tables of the JPEG standard (Annex K.1), in natural order.
constexpr std::array<int, 64> luminanceTable
    = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69,
        56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81,
        104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> chrominanceTable
    = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99,
        99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Position in natural order of the k-th coefficient in zigzag order.
constexpr std::array<int, 64> zigzag = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12,
    19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29,
    22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

} // namespace

TEST(JpegWriter, WritesJfifBaseline420WithTheQuality90Tables)
{
    const std::vector<std::uint8_t> file
        = encoded(codecs::encodeJpeg, photoBitmap(100, 50, PixelFormat::pf32bit));
    const std::vector<Segment> segments = headerSegments(file);
    std::vector<std::uint8_t> order;
    for (const Segment &segment : segments)
        order.push_back(segment.marker);
    // APP0, two DQT, SOF0, four DHT, SOS: nothing else, and no DRI anywhere.
    EXPECT_EQ(
        order, (std::vector<std::uint8_t> {0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    const std::vector<std::uint8_t> markers = allMarkers(file);
    // 0xDD is the restart interval segment and D0 to D7 are restart markers; the last marker must
    // be EOI.
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xDD), 0);
    EXPECT_EQ(std::count_if(markers.begin(), markers.end(),
                  [](std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }),
        0);
    EXPECT_EQ(markers.back(), 0xD9);

    // JFIF 1.01, density unit 0, density 1 × 1, no thumbnail.
    EXPECT_EQ(segments[0].data,
        (std::vector<std::uint8_t> {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

    // Each DQT payload is one byte of precision and table number, then 64 entries in zigzag order,
    // hence base[zigzag[k]]. The first luminance entry, 16, gives (16 × 20 + 50) / 100 = 3; a
    // chrominance 99 gives (1980 + 50) / 100 = 20.
    for (int table = 0; table < 2; ++table) {
        const std::vector<std::uint8_t> &dqt = segments[1 + static_cast<std::size_t>(table)].data;
        ASSERT_EQ(dqt.size(), 65u);
        EXPECT_EQ(dqt[0], table); // 8-bit entries, table number
        const auto &base = table == 0 ? luminanceTable : chrominanceTable;
        for (std::size_t k = 0; k < 64; ++k) {
            // Quality 90 scales by 200 - 2 × 90 = 20 per cent, rounded, held within 1 to 255.
            const int expected
                = std::clamp((base[static_cast<std::size_t>(zigzag[k])] * 20 + 50) / 100, 1, 255);
            EXPECT_EQ(dqt[1 + k], expected) << "table " << table << ", entry " << k;
        }
    }

    // Baseline frame: 8-bit samples, 50 × 100, components 1, 2, 3 sampled 2×2, 1×1, 1×1.
    EXPECT_EQ(segments[3].data,
        (std::vector<std::uint8_t> {8, 0, 50, 0, 100, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

    // The standard Huffman tables: their code counts per length.
    const std::vector<std::uint8_t> dcLuminance
        = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> acLuminance
        = {0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
    const std::vector<std::uint8_t> dcChrominance
        = {0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> acChrominance
        = {0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
    // Each DHT payload starts with its class and table byte (00 DC 0, 10 AC 0, 01 DC 1, 11 AC 1)
    // and the 16 counts of codes by length; only these 17 bytes are compared, not the symbol
    // values.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::vector<std::uint8_t> &dht = segments[4 + i].data;
        const std::vector<std::uint8_t> counts(dht.begin(), dht.begin() + 17);
        EXPECT_EQ(counts,
            (std::vector<std::vector<std::uint8_t>> {
                dcLuminance, acLuminance, dcChrominance, acChrominance}[i]));
    }
}

TEST(JpegWriter, LibjpegReadsBackThePictureClosely)
{
    const TBitmap bitmap = photoBitmap(100, 50, PixelFormat::pf32bit);
    const Decoded decoded = decodeWithLibjpeg(encoded(codecs::encodeJpeg, bitmap));
    ASSERT_EQ(decoded.width, 100);
    ASSERT_EQ(decoded.height, 50);
    double squares = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            const TColor colour = bitmap.Pixel(x, y);
            const std::uint8_t *rgb = decoded.rgb.data()
                + (static_cast<std::size_t>(y) * 100 + static_cast<std::size_t>(x)) * 3;
            for (int c = 0; c < 3; ++c) {
                // Channel c reads the byte at shift 16 - 8c, so red, green and blue in turn,
                // matching libjpeg's RGB order.
                const double difference = static_cast<double>(rgb[c])
                    - static_cast<double>((colour >> (16 - 8 * c)) & 0xFF);
                squares += difference * difference;
            }
        }
    }
    // Mean squared error over 100 × 50 × 3 samples; a PSNR of at least 38 allows a mean squared
    // error of about 65025 / 6310 ≈ 10.3, an RMS error near 3.2 levels.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (100 * 50 * 3)));
    EXPECT_GE(psnr, 38.0);
}

TEST(JpegWriter, EveryDepthEncodesLikeLibjpegFromRgbRows)
{
    // The writer hands libjpeg blue-first rows (or expands a palette); the bytes are the same as
    // libjpeg makes from the true colours given as RGB with the same settings, float DCT included.
    for (const PixelFormat format : {PixelFormat::pf24bit, PixelFormat::pf32bit,
             PixelFormat::pf8bit, PixelFormat::pf4bit, PixelFormat::pf1bit}) {
        SCOPED_TRACE(BitsPerPixel(format));
        // Indexed formats use noiseBitmap, the others photoBitmap.
        const TBitmap bitmap
            = IsIndexed(format) ? noiseBitmap(37, 21, format) : photoBitmap(37, 21, format);
        // == inside EXPECT_TRUE reports a mismatch as false without printing both byte vectors;
        // any difference in settings, DCT included, breaks the byte equality.
        EXPECT_TRUE(encoded(codecs::encodeJpeg, bitmap) == referenceEncoding(bitmap));
    }
}

TEST(JpegWriter, RefusesWhatLibjpegCannotEncode)
{
    // An empty bitmap is refused, and a width of 70000 must give a message that mentions 65500.
    EXPECT_THROW(encoded(codecs::encodeJpeg, TBitmap()), EFCreateError);
    try {
        encoded(codecs::encodeJpeg, TBitmap(70000, 1, PixelFormat::pf24bit));
        // FAIL() ends the test when nothing was thrown.
        FAIL() << "no error";
    } catch (const EFCreateError &error) {
        EXPECT_NE(std::string(error.what()).find("65500"), std::string::npos) << error.what();
    }
}

TEST(JpegWriter, AnErrorOfTheSinkComesOut)
{
    // The picture must be large enough for the encoder to call the sink more than once. The throw
    // on the second call must come out of encodeJpeg as the same exception type, and calls == 2
    // shows that no further writes were made after it.
    const TBitmap bitmap = noiseBitmap(300, 300, PixelFormat::pf24bit);
    int calls = 0;
    EXPECT_THROW(codecs::encodeJpeg(bitmap,
                     [&calls](const void *, std::size_t) {
                         if (++calls == 2)
                             throw EFCreateError("disk full");
                     }),
        EFCreateError);
    EXPECT_EQ(calls, 2);
}
