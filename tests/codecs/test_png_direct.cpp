// SPDX-License-Identifier: GPL-3.0-or-later
// The direct PNG path (libdeflate and the vector row filters) against libpng: every kind of file,
// width and edit must read exactly as it reads through libpng alone.
#include "codecs/PngUnfilter.h"
#include "codecs/png.h"
#include "codecs/pngdirect.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

using namespace codectest;

namespace {

// Appends the value as four bytes, most significant first, as PNG stores its lengths and sizes; 13
// becomes 00 00 00 0D.
void putBe32(Bytes &bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Writes a whole chunk: length, type, data, then a CRC over the type and data only. That is why
// start is taken after the length, and why the CRC spans data.size() + 4 bytes.
void putChunk(Bytes &file, const char *type, const Bytes &data)
{
    putBe32(file, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    putBe32(file,
        static_cast<std::uint32_t>(
            crc32(0, file.data() + start, static_cast<uInt>(data.size() + 4))));
}

// Samples per pixel by colour type: 3 for RGB (2), 2 for grey with alpha (4), 4 for RGBA (6), and
// 1 for grey (0) and palette indexes (3).
int channelsOf(int colourType)
{
    return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

// With its defaults, a Kind describes a 7 x 6, 8-bit RGB image that is not interlaced, has one
// image data chunk and no extra chunks, and cycles its rows' filter types.
struct Kind {
    int colourType = 2;
    int depth = 8;
    int width = 7;
    int height = 6;
    bool transparency = false; // a tRNS chunk
    bool interlaced = false;
    std::size_t idatBytes = 0;    // the stream split into chunks of this many bytes; 0: one chunk
    const char *before = nullptr; // the type of an empty chunk put before the image data
    int filter = -1;              // every row's filter type; -1: each type in turn
};

// The filtered rows: every filter type in turn (each row's filter byte from the row number) and
// random bytes, which libpng and the direct path must rebuild alike. Interlaced files get as
// many bytes as the passes need, also random.
Bytes filteredRows(const Kind &kind, std::mt19937 &random)
{
    // Bits in one pixel, which can be below a byte; for example, 16-bit RGBA gives 64 and 1-bit
    // grey gives 1.
    const std::size_t bitsPerPixel
        = static_cast<std::size_t>(channelsOf(kind.colourType) * kind.depth);
    Bytes rows;
    const auto addRows = [&](std::size_t width, std::size_t height) {
        // An empty Adam7 pass has no rows at all, not even filter bytes. So a pass with no columns
        // must add nothing.
        if (width == 0)
            return;
        for (std::size_t y = 0; y < height; ++y) {
            // With no fixed filter, the type is (y + bytes written so far) % 5, so passes and
            // neighbouring rows vary. For 7-pixel 8-bit RGB (22 bytes a row), rows 0, 1 and 2 get
            // 0, (1 + 22) % 5 = 3 and (2 + 44) % 5 = 1.
            rows.push_back(static_cast<std::uint8_t>(kind.filter >= 0 ? kind.filter : (y + rows.size()) % 5));
            // Row bytes are rounded up to whole bytes; 3 pixels at 1 bit take (3 + 7) / 8 = 1
            // byte.
            for (std::size_t i = 0; i < (width * bitsPerPixel + 7) / 8; ++i)
                rows.push_back(static_cast<std::uint8_t>(random()));
        }
    };
    const auto width = static_cast<std::size_t>(kind.width);
    const auto height = static_cast<std::size_t>(kind.height);
    if (!kind.interlaced) {
        addRows(width, height);
        return rows;
    }
    // Adam7's starting column and row for each of the seven passes.
    const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    // Adam7's column and row spacing for each pass, matching the starts above.
    const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    for (int pass = 0; pass < 7; ++pass) {
        // Columns in the pass: ceiling of (width - start) / step, held at 0 when the start lies
        // past the width. Width 7 gives 1 column in pass 0 ((7 + 7) / 8) and 1 in pass 1 ((7 - 4 +
        // 7) / 8).
        const auto columns = static_cast<std::size_t>(
            std::max(0, (kind.width - start[pass][0] + step[pass][0] - 1) / step[pass][0]));
        const auto lines = static_cast<std::size_t>(
            std::max(0, (kind.height - start[pass][1] + step[pass][1] - 1) / step[pass][1]));
        addRows(columns, lines);
    }
    return rows;
}

// The seed drives both the palette and the row bytes, so one Kind and seed always build the same
// file.
Bytes makePng(const Kind &kind, std::uint32_t seed = 1)
{
    std::mt19937 random(seed);
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    putBe32(header, static_cast<std::uint32_t>(kind.width));
    putBe32(header, static_cast<std::uint32_t>(kind.height));
    header.insert(header.end(),
        {static_cast<std::uint8_t>(kind.depth), static_cast<std::uint8_t>(kind.colourType), 0, 0,
            static_cast<std::uint8_t>(kind.interlaced ? 1 : 0)});
    // Compression and filter method stay 0, the only ones PNG defines; the last byte is the
    // interlace flag.
    putChunk(file, "IHDR", header);
    // The extra chunk goes right after the header, before any palette, transparency or image data.
    if (kind.before)
        putChunk(file, kind.before, {});
    if (kind.colourType == 3) {
        // A full palette for the depth, 3 << depth bytes: 6 bytes (2 entries) at depth 1, 768
        // bytes (256 entries) at depth 8.
        Bytes palette(3u << kind.depth);
        std::generate(
            palette.begin(), palette.end(), [&] { return static_cast<std::uint8_t>(random()); });
        putChunk(file, "PLTE", palette);
    }
    if (kind.transparency) {
        Bytes transparency;
        // For a palette, alphas for the first three indexes. For RGB, three zero 16-bit samples (6
        // bytes), and for grey one (2 bytes), making black the transparent colour.
        if (kind.colourType == 3)
            transparency = {0, 128, 255};
        else
            transparency.assign(kind.colourType == 2 ? 6 : 2, 0);
        putChunk(file, "tRNS", transparency);
    }
    const Bytes rows = filteredRows(kind, random);
    // compressBound sizes the buffer for the worst case; compress2 then shrinks size to the bytes
    // actually written.
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes stream(size);
    EXPECT_EQ(
        compress2(stream.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 6), Z_OK);
    stream.resize(size);
    // The stream is cut into parts of idatBytes bytes, the last shorter. A 100-byte stream with
    // idatBytes 7 becomes 15 chunks, the last of 2 bytes.
    const std::size_t part = kind.idatBytes ? kind.idatBytes : stream.size();
    for (std::size_t at = 0; at < stream.size(); at += part)
        putChunk(file, "IDAT",
            Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + part))));
    putChunk(file, "IEND", {});
    return file;
}

// decodePng gives exactly what libpng alone gives: the same reason, or the same bitmap byte for
// byte, row padding included.
::testing::AssertionResult readsAsThroughLibpng(const Bytes &file, PixelFormat format)
{
    // Both readers are asked for the same target format, so differences in conversion show as well
    // as differences in decoding.
    const codecs::Decoded direct = codecs::decodePng(file, format);
    const codecs::Decoded libpng = codecs::decodePngWithLibpng(file, format);
    // Reasons are compared first, so two refusals with the same reason go on to the image checks
    // below with their images as given.
    if (direct.failure != libpng.failure)
        return ::testing::AssertionFailure()
            << "reason \"" << direct.failure << "\", libpng's \"" << libpng.failure << "\"";
    // Size, format and emptiness must match before rows are compared, so that reading RowBytes of
    // both images stays within each.
    if (direct.image.Empty() != libpng.image.Empty() || direct.image.Width() != libpng.image.Width()
        || direct.image.Height() != libpng.image.Height()
        || direct.image.GetPixelFormat() != libpng.image.GetPixelFormat())
        return ::testing::AssertionFailure() << "another size or pixel format than libpng's";
    for (int y = 0; y < direct.image.Height(); ++y) {
        // Comparing RowBytes per row covers the padding at the end of each scan line, not just the
        // pixels.
        if (std::memcmp(direct.image.ScanLine(y), libpng.image.ScanLine(y),
                static_cast<std::size_t>(direct.image.RowBytes()))
            != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs from libpng's";
    }
    return ::testing::AssertionSuccess();
}

bool takenDirectly(const Bytes &file, PixelFormat format)
{
    // decodeDirect gives no value when it declines a file, which is what this reports as not
    // taken.
    return codecs::png::decodeDirect(file, format).has_value();
}

// The two true-colour targets the direct path is tested with.
constexpr PixelFormat formats[] = {PixelFormat::pf24bit, PixelFormat::pf32bit};

} // namespace

TEST(PngUnfilterKernels, MatchThePlainLoopsForEveryFilterAndWidth)
{
    // The SSE4.1 row kernel; a null result means the processor lacks it, and the test is skipped
    // rather than failed.
    const codecs::png::UnfilterRow vector
        = codecs::png::unfilterRowKernels(codecs::png::UnfilterKernels::Sse41);
    if (!vector)
        GTEST_SKIP() << "no vector kernels on this processor";
    std::mt19937 random(7);
    for (unsigned channels : {3u, 4u}) {
        // Widths 1 to 67 cover rows shorter than, equal to and longer than several vector widths,
        // with odd remainders.
        for (std::size_t width = 1; width <= 67; ++width) {
            for (unsigned filter = 0; filter <= 4; ++filter) {
                // Readable exactly to the row's end, and with room past it as mid-image rows have.
                for (std::size_t slack : {0, 16}) {
                    SCOPED_TRACE(::testing::Message()
                        << channels << " channels, width " << width << ", filter " << filter
                        << ", slack " << slack);
                    // Input is 3 or 4 bytes per pixel, plus slack; the row above and the output
                    // always use 4 bytes per pixel.
                    Bytes filtered(width * channels + slack);
                    Bytes above(4 * width);
                    std::generate(filtered.begin(), filtered.end(),
                        [&] { return static_cast<std::uint8_t>(random()); });
                    std::generate(above.begin(), above.end(),
                        [&] { return static_cast<std::uint8_t>(random()); });
                    // A rebuilt RGB row has 0 in every fourth byte.
                    for (std::size_t x = 0; channels == 3 && x < width; ++x)
                        above[4 * x + 3] = 0;
                    Bytes expected(4 * width);
                    Bytes got(4 * width);
                    // The scalar loop is the reference that the vector kernel must match byte for
                    // byte.
                    codecs::png::unfilterRowScalar(filter, filtered.data(), filtered.size(),
                        channels, above.data(), expected.data(), width);
                    vector(filter, filtered.data(), filtered.size(), channels, above.data(),
                        got.data(), width);
                    ASSERT_EQ(got, expected);
                    // An RGB row must keep 0 in each pad byte, since later rows use it as their
                    // row above.
                    for (std::size_t x = 0; channels == 3 && x < width; ++x)
                        ASSERT_EQ(got[4 * x + 3], 0) << "pixel " << x;
                }
            }
        }
    }
}

TEST(PngUnfilterKernels, ThePaethPairMatchesTwoRowsOfThePlainLoops)
{
    // The pair kernel rebuilds two successive Paeth rows in one call, the second using the first
    // as its row above.
    const codecs::png::UnfilterPaethPair pair
        = codecs::png::unfilterPaethPairKernel(codecs::png::UnfilterKernels::Sse41);
    if (!pair)
        GTEST_SKIP() << "no vector kernels on this processor";
    std::mt19937 random(11);
    for (unsigned channels : {3u, 4u}) {
        for (std::size_t width = 1; width <= 67; ++width) {
            SCOPED_TRACE(::testing::Message() << channels << " channels, width " << width);
            // Both rows' filtered bytes with the second's filter byte between them, and nothing
            // after: the pair must read no further.
            const std::size_t stride = width * channels + 1;
            // For width 1 RGB the stride is 4 and the buffer 7 bytes: row one, row two's filter
            // byte, row two, and nothing more.
            Bytes filtered(2 * stride - 1);
            Bytes above(4 * width);
            std::generate(filtered.begin(), filtered.end(), [&] { return static_cast<std::uint8_t>(random()); });
            std::generate(above.begin(), above.end(), [&] { return static_cast<std::uint8_t>(random()); });
            for (std::size_t x = 0; channels == 3 && x < width; ++x)
                above[4 * x + 3] = 0;
            Bytes first(4 * width);
            Bytes second(4 * width);
            // Filter 4 is Paeth. The scalar reference rebuilds row one from above, then row two
            // from row one.
            codecs::png::unfilterRowScalar(4, filtered.data(), stride - 1, channels, above.data(), first.data(), width);
            codecs::png::unfilterRowScalar(4, filtered.data() + stride, stride - 1, channels, first.data(), second.data(), width);
            Bytes got(8 * width);
            // The output holds both rows back to back, 4 * width bytes each, and is checked half
            // by half below.
            pair(filtered.data(), stride, channels, above.data(), got.data(), 4 * width, width);
            ASSERT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(4 * width)), first);
            ASSERT_EQ(Bytes(got.begin() + static_cast<std::ptrdiff_t>(4 * width), got.end()), second);
        }
    }
}

TEST(PngDirect, ReadsEveryKindAndWidthExactlyAsLibpng)
{
    // Colour type and the depths it allows; 8-bit RGB and RGBA are what the direct path takes.
    const std::pair<int, std::vector<int>> types[]
        = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const auto &[colourType, depths] : types) {
        for (const int depth : depths) {
            for (int width = 1; width <= 67; ++width) {
                // The width also seeds the random bytes, so each width gets different rows and
                // palette.
                Kind kind {.colourType = colourType, .depth = depth, .width = width, .height = 5};
                const Bytes file = makePng(kind, static_cast<std::uint32_t>(width));
                for (const PixelFormat format : formats) {
                    SCOPED_TRACE(::testing::Message()
                        << "colour type " << colourType << ", depth " << depth << ", width "
                        << width << ", " << BitsPerPixel(format) << " bits");
                    // Only 8-bit RGB and RGBA are expected on the direct path; every other type
                    // and depth must be declined, yet read the same.
                    EXPECT_EQ(takenDirectly(file, format),
                        depth == 8 && (colourType == 2 || colourType == 6));
                    ASSERT_TRUE(readsAsThroughLibpng(file, format));
                }
            }
        }
    }
}

TEST(PngDirect, TallAndSplitImagesReadExactlyAsLibpng)
{
    // Rows rebuilt in place over their own filtered bytes, up to the last pixel of the last row;
    // image data in many chunks, some of them empty.
    const Kind kinds[] = {
        {.colourType = 2, .width = 1, .height = 300},
        {.colourType = 2, .width = 67, .height = 131},
        {.colourType = 2, .width = 640, .height = 37, .idatBytes = 1000},
        {.colourType = 6, .width = 333, .height = 41, .idatBytes = 7},
        {.colourType = 2, .width = 5, .height = 9, .idatBytes = 1},
        {.colourType = 2, .width = 9, .height = 4, .before = "tEXt"},
        // Paeth rows two at a time; in place only while both land before the first's bytes.
        {.colourType = 2, .width = 1, .height = 40, .filter = 4},
        {.colourType = 2, .width = 67, .height = 33, .filter = 4},
        {.colourType = 6, .width = 30, .height = 7, .filter = 4},
        {.colourType = 2, .width = 500, .height = 21, .idatBytes = 999, .filter = 4},
    };
    // Each kind is built with the default seed 1.
    for (const Kind &kind : kinds) {
        const Bytes file = makePng(kind);
        for (const PixelFormat format : formats) {
            SCOPED_TRACE(::testing::Message()
                << kind.width << " x " << kind.height << ", " << BitsPerPixel(format) << " bits");
            // Every kind here is plain 8-bit RGB or RGBA, so the direct path must take each one.
            EXPECT_TRUE(takenDirectly(file, format));
            EXPECT_TRUE(readsAsThroughLibpng(file, format));
        }
    }
}

TEST(PngDirect, LeavesWhatIsOutOfTheOrdinaryToLibpng)
{
    const Kind plain {.colourType = 2, .width = 21, .height = 9};
    const Bytes good = makePng(plain);
    // 8 signature bytes plus the 25-byte header chunk (4 + 4 + 13 + 4) put the image data chunk at
    // 33, as good has no extra chunk.
    const std::size_t idat = 33; // the first chunk after the header
    const auto edited = [&](auto edit) {
        Bytes file = good;
        edit(file);
        return file;
    };
    // Recomputes the checksum of the image data chunk after an edit inside it.
    const auto fixIdatCrc = [&](Bytes &file) {
        // Reads the chunk's big-endian length, hashes the type and data (length + 4 bytes), and
        // stores the CRC right after the data.
        const std::size_t length = std::size_t {file[idat]} << 24
            | std::size_t {file[idat + 1]} << 16 | std::size_t {file[idat + 2]} << 8
            | file[idat + 3];
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, file.data() + idat + 4, static_cast<uInt>(length + 4)));
        for (int i = 0; i < 4; ++i)
            file[idat + 8 + length + static_cast<std::size_t>(i)]
                = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    };
    const std::pair<const char *, Bytes> cases[] = {
        {"transparency",
            makePng({.colourType = 2, .width = 21, .height = 9, .transparency = true})},
        {"interlaced", makePng({.colourType = 6, .width = 21, .height = 9, .interlaced = true})},
        {"row wider than any screen", makePng({.colourType = 2, .width = 70000, .height = 2})},
        {"palette chunk", makePng({.colourType = 2, .width = 21, .height = 9, .before = "PLTE"})},
        {"unknown critical chunk",
            makePng({.colourType = 2, .width = 21, .height = 9, .before = "CgBI"})},
        {"header checksum", edited([](Bytes &file) { file[29] ^= 1; })},
        {"image data checksum", edited([&](Bytes &file) { file[file.size() - 13] ^= 1; })},
        {"filter type 5", edited([&](Bytes &file) {
             // An uncompressed stream: header, one stored block, the rows, the Adler checksum.
             Bytes rows(9 * (1 + 3 * 21), 0);
             // Row 3's filter byte is set to 5, which is not a PNG filter type; rows are 1 + 3 *
             // 21 = 64 bytes each.
             rows[3 * (1 + 3 * 21)] = 5;
             // 0x78 0x01 is a valid zlib header, 0x01 opens a final stored block, then its length
             // (576 = 0x0240, low byte first) and that length's complement.
             Bytes stream = {0x78, 0x01, 0x01, static_cast<std::uint8_t>(rows.size()),
                 static_cast<std::uint8_t>(rows.size() >> 8),
                 static_cast<std::uint8_t>(~rows.size()),
                 static_cast<std::uint8_t>(~rows.size() >> 8)};
             stream.insert(stream.end(), rows.begin(), rows.end());
             putBe32(stream,
                 static_cast<std::uint32_t>(
                     adler32(1, rows.data(), static_cast<uInt>(rows.size()))));
             // Everything from the old image data chunk on is dropped, so the new stream and IEND
             // replace it.
             file.resize(idat);
             putChunk(file, "IDAT", stream);
             putChunk(file, "IEND", {});
         })},
        {"window smaller than the image", edited([&](Bytes &file) {
             // 0x08: a 256-byte window; the second byte keeps the header's check sum right.
             file[idat + 8] = 0x08;
             // 0x0800 % 31 is 2, so the flag byte is 29 and 0x081D (2077 = 31 * 67) passes zlib's
             // header check.
             file[idat + 9] = static_cast<std::uint8_t>(31 - (0x0800 % 31));
             fixIdatCrc(file);
         })},
        {"adler checksum", edited([&](Bytes &file) {
             // The IEND chunk is 12 bytes and the CRC 4, so size - 17 is the last byte of the
             // Adler-32. The CRC is then recomputed, leaving only the Adler wrong.
             file[file.size() - 17] ^= 1;
             fixIdatCrc(file);
         })},
        {"stream cut short", edited([&](Bytes &file) {
             // This drops IEND (12), the CRC (4) and the stream's last 6 bytes: the Adler-32 plus
             // 2 bytes of deflate data.
             file.resize(file.size() - 12 - 4 - 6);
             // The new length covers what is left of the stream after the length and type fields.
             // Four bytes are then added for the recomputed CRC, and no IEND follows.
             const std::size_t length = file.size() - idat - 8;
             for (int i = 0; i < 4; ++i)
                 file[idat + static_cast<std::size_t>(i)]
                     = static_cast<std::uint8_t>(length >> (24 - 8 * i));
             file.resize(file.size() + 4);
             fixIdatCrc(file);
         })},
    };
    for (const auto &[what, file] : cases) {
        for (const PixelFormat format : formats) {
            SCOPED_TRACE(::testing::Message() << what << ", " << BitsPerPixel(format) << " bits");
            EXPECT_FALSE(takenDirectly(file, format));
            EXPECT_TRUE(readsAsThroughLibpng(file, format));
        }
    }
    // The unedited file is taken directly, so each refusal above comes from its edit alone.
    EXPECT_TRUE(takenDirectly(good, PixelFormat::pf32bit));
}

TEST(PngDirect, SmallImagesWithTheirWindowReducedAreTakenDirectly)
{
    // As libpng and ImageMagick write them: the window no larger than the whole image data.
    for (const char *name : {"png/rgb8.png", "png/rgba8.png"}) {
        SCOPED_TRACE(name);
        const Bytes file = fixture(name);
        const char idat[] = "IDAT";
        // The first data byte after the "IDAT" type is the zlib CMF byte; the assertion also
        // catches a file without image data.
        const auto data = std::search(file.begin(), file.end(), idat, idat + 4) + 4;
        ASSERT_LT(data, file.end());
        // With method 8 in the low nibble, a CMF below 0x78 means a window code under 7, smaller
        // than 32 KB.
        EXPECT_LT(*data, 0x78) << "the fixture has the full window";
        EXPECT_TRUE(takenDirectly(file, PixelFormat::pf32bit));
        EXPECT_TRUE(readsAsThroughLibpng(file, PixelFormat::pf32bit));
        EXPECT_TRUE(readsAsThroughLibpng(file, PixelFormat::pf24bit));
    }
}

TEST(PngDirect, EveryEditedByteAndCutReadsAsThroughLibpng)
{
    for (const Kind &kind : {Kind {.colourType = 2, .width = 13, .height = 4, .idatBytes = 40},
             Kind {.colourType = 6, .width = 6, .height = 5}}) {
        const Bytes good = makePng(kind);
        Bytes file = good;
        for (std::size_t i = 0; i < good.size(); ++i) {
            // Each byte in turn becomes 0x00, 0xFF and its own complement. These can repeat when
            // the byte is already 0x00 or 0xFF.
            for (const std::uint8_t value :
                {std::uint8_t {0x00}, std::uint8_t {0xFF}, static_cast<std::uint8_t>(~good[i])}) {
                file[i] = value;
                for (const PixelFormat format : formats)
                    ASSERT_TRUE(readsAsThroughLibpng(file, format))
                        << "byte " << i << " set to " << int {value};
            }
            // Restoring the byte keeps exactly one edit in the file at a time.
            file[i] = good[i];
        }
        // Every prefix is tried, from the empty file up to one byte short of the whole.
        for (std::size_t length = 0; length < good.size(); ++length)
            for (const PixelFormat format : formats)
                ASSERT_TRUE(readsAsThroughLibpng(
                    Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)),
                    format))
                    << "cut at " << length;
    }
}

TEST(PngDirect, EveryPngOfTheTestsReadsAsThroughLibpng)
{
    int files = 0;
    // The test fixtures and the data folder two levels above them are both walked, recursively.
    for (const auto &folder : {std::filesystem::path(FIXTURE_DIR),
             std::filesystem::path(FIXTURE_DIR) / ".." / ".." / "data"}) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.path().extension() != ".png")
                continue;
            ++files;
            const Bytes file = readFile(entry.path());
            for (const PixelFormat format : formats) {
                SCOPED_TRACE(::testing::Message()
                    << entry.path() << ", " << BitsPerPixel(format) << " bits");
                EXPECT_TRUE(readsAsThroughLibpng(file, format));
            }
        }
    }
    // Requiring more than 20 files keeps a wrong or empty folder from passing with nothing read.
    EXPECT_GT(files, 20);
}
