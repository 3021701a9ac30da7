// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/pngwriter.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <string>

using namespace codectest;

namespace {

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// The chunks after the signature, each CRC checked.
std::vector<Chunk> chunksOf(const std::vector<std::uint8_t> &file)
{
    // The file must hold at least these eight bytes, since the comparison reads that many from its
    // start.
    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
    std::vector<Chunk> chunks;
    // Each chunk is 12 bytes of framing (4 of length, 4 of type, 4 of CRC) around its payload, so
    // the loop stops once fewer than 12 bytes remain; an empty IEND takes exactly 12.
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = readBe(file, at, 4);
        // Within a chunk the type sits at offsets 4 to 8 and the payload runs from 8 to 8 +
        // length.
        Chunk chunk {std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 8)),
            std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))};
        // The CRC covers the type and the payload but not the length field, hence the start at at
        // + 4 over length + 4 bytes; it is compared with the four bytes after the payload.
        const uLong crc = crc32(0, &file[at + 4], length + 4);
        EXPECT_EQ(readBe(file, at + 8 + length, 4), crc) << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    // Ending exactly on the file's size shows that no bytes trail IEND and no chunk overran the
    // file.
    EXPECT_EQ(at, file.size());
    return chunks;
}

// Joins the chunk types, each followed by a space, and folds a run of IDAT chunks into one entry,
// so IHDR, three IDATs and IEND give "IHDR IDAT IEND " and the expected orders need not know how
// many IDATs the writer made.
std::string chunkOrder(const std::vector<Chunk> &chunks)
{
    std::string order;
    for (const Chunk &chunk : chunks) {
        if (chunk.type == "IDAT" && order.ends_with("IDAT "))
            continue;
        order += chunk.type + " ";
    }
    return order;
}

// Concatenates every IDAT payload in file order, which together form the one zlib stream the PNG
// splits across chunks.
std::vector<std::uint8_t> idatStream(const std::vector<Chunk> &chunks)
{
    std::vector<std::uint8_t> stream;
    for (const Chunk &chunk : chunks)
        if (chunk.type == "IDAT")
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    return stream;
}

std::vector<std::uint8_t> inflateAll(const std::vector<std::uint8_t> &stream, std::size_t expected)
{
    // The spare byte lets a stream one byte too long still inflate, so the caller's size check
    // rather than the Z_OK check reports it; any longer output makes uncompress return
    // Z_BUF_ERROR.
    std::vector<std::uint8_t> out(expected + 1);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(
        uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    // uncompress leaves in size the number of bytes it actually wrote.
    out.resize(size);
    return out;
}

// libpng's own decoding, as 0x00RRGGBB.
std::vector<TColor> decodeWithLibpng(const std::vector<std::uint8_t> &file, int &width, int &height)
{
    // The simplified libpng API needs a zeroed png_image with its version set before reading
    // begins.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()))
        << image.message;
    // Asking for 8-bit RGB makes libpng expand palettes, low bit depths and grey into three bytes
    // a pixel, so every tested format is compared the same way.
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE depends on the format just chosen as well as the width and height read from
    // the header, so it has to come after setting the format.
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without padding, which the caller's index y * width + x
    // relies on.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    std::vector<TColor> pixels;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        pixels.push_back(TColor {rgb[i]} << 16 | TColor {rgb[i + 1]} << 8 | rgb[i + 2]);
    return pixels;
}

} // namespace

// An odd 13 × 7 size makes the 1-bit and 4-bit rows end partway through a byte, so padding bits
// are exercised in every indexed case.
TEST(PngWriter, LibpngReadsBackTheSamePixels)
{
    for (const PixelFormat format : {PixelFormat::pf1bit, PixelFormat::pf4bit, PixelFormat::pf8bit,
             PixelFormat::pf24bit, PixelFormat::pf32bit}) {
        SCOPED_TRACE(BitsPerPixel(format));
        const TBitmap bitmap = noiseBitmap(13, 7, format);
        int width = 0;
        int height = 0;
        const std::vector<TColor> pixels
            = decodeWithLibpng(encoded(codecs::encodePng, bitmap), width, height);
        ASSERT_EQ(width, 13);
        ASSERT_EQ(height, 7);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(pixels[static_cast<std::size_t>(y * width + x)], bitmap.Pixel(x, y))
                    << x << ", " << y;
    }
}

TEST(PngWriter, WritesTheFixedHeaderAndPalette)
{
    struct Case {
        PixelFormat format;
        std::uint8_t depth, colourType;
        std::size_t paletteBytes;
        const char *order;
    };
    // Indexed formats write colour type 3 with a PLTE of three bytes an entry, so 2, 16 and 256
    // entries give 6, 48 and 768 bytes; 24 and 32 bits both write colour type 2 at 8 bits a
    // sample.
    const Case cases[] = {
        {PixelFormat::pf1bit, 1, 3, 6, "IHDR PLTE IDAT IEND "},
        {PixelFormat::pf4bit, 4, 3, 48, "IHDR PLTE IDAT IEND "},
        {PixelFormat::pf8bit, 8, 3, 768, "IHDR PLTE IDAT IEND "},
        {PixelFormat::pf24bit, 8, 2, 0, "IHDR IDAT IEND "},
        {PixelFormat::pf32bit, 8, 2, 0, "IHDR IDAT IEND "}, // the fourth byte is dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(BitsPerPixel(c.format));
        const TBitmap bitmap = noiseBitmap(21, 5, c.format);
        const std::vector<Chunk> chunks = chunksOf(encoded(codecs::encodePng, bitmap));
        EXPECT_EQ(chunkOrder(chunks), c.order);
        // IHDR comes first, so chunks[0] holds width, height, bit depth, colour type, then the
        // compression, filter and interlace methods.
        const std::vector<std::uint8_t> &header = chunks[0].data;
        ASSERT_EQ(header.size(), 13u);
        EXPECT_EQ(readBe(header, 0, 4), 21u);
        EXPECT_EQ(readBe(header, 4, 4), 5u);
        EXPECT_EQ(header[8], c.depth);
        EXPECT_EQ(header[9], c.colourType);
        EXPECT_EQ(header[10], 0); // deflate
        EXPECT_EQ(header[11], 0); // adaptive filtering
        EXPECT_EQ(header[12], 0); // not interlaced
        if (c.paletteBytes) {
            // PLTE directly follows IHDR, as every expected order with a palette shows.
            const std::vector<std::uint8_t> &palette = chunks[1].data;
            ASSERT_EQ(palette.size(), c.paletteBytes);
            const auto colours = bitmap.ColorTable();
            for (std::size_t i = 0; i < colours.size(); ++i) {
                EXPECT_EQ(palette[i * 3], colours[i].red);
                EXPECT_EQ(palette[i * 3 + 1], colours[i].green);
                EXPECT_EQ(palette[i * 3 + 2], colours[i].blue);
            }
        }
    }
}

TEST(PngWriter, FiltersEveryRowWithSubInOneLevel7Stream)
{
    // Noise hardly compresses, so 250 × 220 × 3 bytes need three IDAT chunks.
    const TBitmap bitmap = noiseBitmap(250, 220, PixelFormat::pf32bit);
    const std::vector<Chunk> chunks = chunksOf(encoded(codecs::encodePng, bitmap));
    std::vector<std::size_t> idatSizes;
    for (const Chunk &chunk : chunks)
        if (chunk.type == "IDAT")
            idatSizes.push_back(chunk.data.size());
    // Every IDAT but the last is filled to exactly 65535 bytes, and the last holds the remainder,
    // which is never empty.
    ASSERT_GE(idatSizes.size(), 3u);
    for (std::size_t i = 0; i + 1 < idatSizes.size(); ++i)
        EXPECT_EQ(idatSizes[i], 65535u);
    EXPECT_GT(idatSizes.back(), 0u);
    EXPECT_LE(idatSizes.back(), 65535u);

    const std::vector<std::uint8_t> stream = idatStream(chunks);
    // zlib's header: deflate with a 32 KiB window (0x78), and FLEVEL 3, which zlib writes for
    // levels 7 to 9.
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1] >> 6, 3);
    // The two header bytes read as one big-endian number must be a multiple of 31 (zlib's check
    // bits); for example 0x78DA is 30938, which is 31 × 998.
    EXPECT_EQ((stream[0] << 8 | stream[1]) % 31, 0);

    // One filter-type byte ahead of 250 × 3 sample bytes: 751 bytes a row and 165220 for all 220
    // rows.
    const std::size_t rowBytes = 250 * 3 + 1;
    const std::vector<std::uint8_t> filtered = inflateAll(stream, rowBytes * 220);
    ASSERT_EQ(filtered.size(), rowBytes * 220);
    for (int y = 0; y < 220; ++y) {
        const std::uint8_t *row = filtered.data() + static_cast<std::size_t>(y) * rowBytes;
        // Filter type 1 is Sub, and it is required on every row.
        ASSERT_EQ(row[0], 1) << "row " << y;
        // Undoing Sub gives the pixels in RGB order.
        std::uint8_t previous[3] = {0, 0, 0};
        for (int x = 0; x < 250; ++x) {
            for (int c = 0; c < 3; ++c)
                previous[c] = static_cast<std::uint8_t>(row[1 + x * 3 + c] + previous[c]);
            ASSERT_EQ(TColor {previous[0]} << 16 | TColor {previous[1]} << 8 | previous[2],
                bitmap.Pixel(x, y));
        }
    }

    // The stream is what zlib makes of the filtered rows at level 7, window 15, memory level 8
    // and the default strategy.
    z_stream reference {};
    // These are the settings the writer must use, so the byte-for-byte comparison below checks the
    // level and strategy and not merely that the stream inflates.
    ASSERT_EQ(deflateInit2(&reference, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::uint8_t> expected(
        deflateBound(&reference, static_cast<uLong>(filtered.size())));
    reference.next_in = const_cast<Bytef *>(filtered.data());
    reference.avail_in = static_cast<uInt>(filtered.size());
    reference.next_out = expected.data();
    reference.avail_out = static_cast<uInt>(expected.size());
    ASSERT_EQ(deflate(&reference, Z_FINISH), Z_STREAM_END);
    expected.resize(reference.total_out);
    deflateEnd(&reference);
    EXPECT_TRUE(stream == expected);
}

TEST(PngWriter, IndexedRowsAreFilteredOverWholeBytes)
{
    // 13 pixels of 4 bits: 7 bytes, the last half used; the unused bits are written as 0.
    TBitmap bitmap = noiseBitmap(13, 2, PixelFormat::pf4bit);
    // Sets the four unused low bits of row 0's last byte, so the check at i == 6 shows the writer
    // clears them instead of copying them.
    bitmap.ScanLine(0)[6] |= 0x0F;
    // Two rows of one filter byte plus seven data bytes make 16 bytes.
    const std::vector<std::uint8_t> filtered
        = inflateAll(idatStream(chunksOf(encoded(codecs::encodePng, bitmap))), 16);
    ASSERT_EQ(filtered.size(), 16u);
    for (int y = 0; y < 2; ++y) {
        const std::uint8_t *row = filtered.data() + y * 8;
        EXPECT_EQ(row[0], 1);
        std::uint8_t value = 0;
        for (int i = 0; i < 7; ++i) {
            // For 4-bit rows Sub subtracts the previous whole byte, not the previous 4-bit sample,
            // so undoing it adds byte to byte.
            value = static_cast<std::uint8_t>(row[1 + i] + value);
            const std::uint8_t held = bitmap.ScanLine(y)[i];
            // Only the last byte, which holds the 13th pixel in its high nibble, is compared with
            // its low bits masked off.
            EXPECT_EQ(value, i == 6 ? (held & 0xF0) : held);
        }
    }
}

TEST(PngWriter, WritesTrnsOnlyForATransparentColour)
{
    TBitmap truecolour = noiseBitmap(4, 4, PixelFormat::pf24bit);
    EXPECT_EQ(chunkOrder(chunksOf(encoded(codecs::encodePng, truecolour))), "IHDR IDAT IEND ");
    truecolour.TransparentColor = 0x12AB34;
    std::vector<Chunk> chunks = chunksOf(encoded(codecs::encodePng, truecolour));
    EXPECT_EQ(chunkOrder(chunks), "IHDR tRNS IDAT IEND ");
    // For truecolour, tRNS holds red, green and blue as three 16-bit big-endian samples, so
    // 0x12AB34 gives 0x0012, 0x00AB and 0x0034.
    EXPECT_EQ(chunks[1].data, (std::vector<std::uint8_t> {0x00, 0x12, 0x00, 0xAB, 0x00, 0x34}));

    // Indexed: opaque up to the first entry of the colour, which is clear.
    TBitmap indexed = noiseBitmap(4, 4, PixelFormat::pf8bit);
    std::vector<ColorEntry> colours(indexed.ColorTable().begin(), indexed.ColorTable().end());
    // Entries 5 and 9 both hold the transparent colour, so the alpha table shows that only the
    // first match is made clear.
    colours[5] = {0x30, 0x20, 0x10, 0};
    colours[9] = colours[5];
    indexed.SetColorTable(colours);
    indexed.TransparentColor = 0x102030;
    chunks = chunksOf(encoded(codecs::encodePng, indexed));
    EXPECT_EQ(chunkOrder(chunks), "IHDR PLTE tRNS IDAT IEND ");
    // The table stops right after index 5, five 255s and then 0, and entry 9 stays opaque because
    // PNG treats entries past the table as opaque.
    EXPECT_EQ(chunks[2].data, (std::vector<std::uint8_t> {255, 255, 255, 255, 255, 0}));

    // A colour in no entry: nothing is transparent.
    indexed.TransparentColor = 0xABCDEF;
    EXPECT_EQ(chunkOrder(chunksOf(encoded(codecs::encodePng, indexed))), "IHDR PLTE IDAT IEND ");
}

TEST(PngWriter, RefusesAnEmptyBitmap)
{
    // An empty bitmap throws EFCreateError instead of producing a file.
    EXPECT_THROW(encoded(codecs::encodePng, TBitmap()), EFCreateError);
}
