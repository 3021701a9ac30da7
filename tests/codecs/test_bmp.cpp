// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/bmp.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>

using namespace codectest;

namespace {

// A whole file for a DIB: "BM", the file size, reserved, and the offset of the pixels.
Bytes withFileHeader(const Bytes &dib, std::uint32_t pixelsInDib)
{
    Bytes file(14 + dib.size(), 0);
    std::copy(dib.begin(), dib.end(), file.begin() + 14);
    file[0] = 'B';
    file[1] = 'M';
    putLe(file, 2, static_cast<std::uint32_t>(14 + dib.size()), 4);
    putLe(file, 10, 14 + pixelsInDib, 4);
    return file;
}

// clang-format off

// 6 x 3, RLE4, three colours: a run, end of line, a delta, an absolute block, end of bitmap.
const Bytes Rle4Dib = {
    40, 0, 0, 0,  6, 0, 0, 0,  3, 0, 0, 0, // header size, width 6, height 3 (bottom-up)
    1, 0,  4, 0,  2, 0, 0, 0,               // planes, 4 bits, RLE4
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,   // image size, resolution
    3, 0, 0, 0,  0, 0, 0, 0,                // 3 colours used, important
    10, 20, 30, 0,  0, 0, 255, 0,  0, 255, 0, 0, // blue-green-red-0: dark, red, green
    4, 0x12,  0, 0,                  // bottom row: 1 2 1 2, end of line
    0, 2, 2, 0,  0, 3, 0x21, 0x20,   // delta right 2; absolute 2 1 2
    0, 0,                            // end of line
    6, 0x11,  0, 1,                  // top row: six of 1; end of bitmap
};

// 4 x 3, RLE8: a delta up and right, an odd absolute block with its pad byte.
const Bytes Rle8Dib = {
    40, 0, 0, 0,  4, 0, 0, 0,  3, 0, 0, 0,
    1, 0,  8, 0,  1, 0, 0, 0,               // planes, 8 bits, RLE8
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
    3, 0, 0, 0,  0, 0, 0, 0,
    10, 20, 30, 0,  0, 0, 255, 0,  0, 255, 0, 0,
    2, 1,  0, 2, 1, 1,                // bottom row: 1 1; delta right 1 and up 1 (x = 3)
    1, 2,  0, 0,                      // middle row: 2 at x = 3; end of line
    0, 3, 1, 2, 1, 0,                 // top row: absolute 1 2 1 and a pad byte
    0, 1,                             // end of bitmap
};

// 2 x 2, 24 bits, top-down (negative height).
const Bytes TopDownDib = {
    40, 0, 0, 0,  2, 0, 0, 0,  0xFE, 0xFF, 0xFF, 0xFF, // width 2, height -2
    1, 0,  24, 0,  0, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
    0, 0, 255,  0, 255, 0,  0, 0,     // top row: red, green, padding
    255, 0, 0,  255, 255, 255,  0, 0, // bottom row: blue, white, padding
};

// 2 x 2, 8 bits, OS/2 2.x header of 64 bytes with 4-byte colour entries.
const Bytes Os2v2Dib = {
    64, 0, 0, 0,  2, 0, 0, 0,  2, 0, 0, 0,
    1, 0,  8, 0,  0, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  2, 0, 0, 0,  0, 0, 0, 0, // 2 colours used
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, // OS/2 fields
    0, 0, 255, 0,  255, 0, 0, 0,      // red, blue
    0, 1, 0, 0,                       // bottom row: red, blue
    1, 0, 0, 0,                       // top row: blue, red
};

// 2 x 1, 32 bits, V4 header with an alpha mask: half-transparent red, fully transparent blue.
const Bytes V4AlphaDib = {
    108, 0, 0, 0,  2, 0, 0, 0,  1, 0, 0, 0,
    1, 0,  32, 0,  3, 0, 0, 0,         // 32 bits, bit fields
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
    0, 0, 0xFF, 0,  0, 0xFF, 0, 0,  0xFF, 0, 0, 0,  0, 0, 0, 0xFF, // red, green, blue, alpha masks
    0x20, 0x6E, 0x69, 0x57,            // colour space "Win "
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, // end points
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,                 // gamma
    0, 0, 255, 128,  255, 0, 0, 0,     // blue-green-red-alpha
};

// 3 x 1, plain 16 bits (5-5-5): white, red 16 with green 1, blue 31.
const Bytes Rgb555Dib = {
    40, 0, 0, 0,  3, 0, 0, 0,  1, 0, 0, 0,
    1, 0,  16, 0,  0, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
    0xFF, 0x7F,  0x20, 0x40,  0x1F, 0x00,  0, 0,
};

// 1 x 1, 32 bits with 10-bit channels; the masks follow the 40-byte header.
const Bytes TenBitDib = {
    40, 0, 0, 0,  1, 0, 0, 0,  1, 0, 0, 0,
    1, 0,  32, 0,  3, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
    0, 0, 0xF0, 0x3F,  0, 0xFC, 0x0F, 0,  0xFF, 0x03, 0, 0, // masks: red 0x3FF00000, green 0xFFC00, blue 0x3FF
    0x00, 0x00, 0xF8, 0x3F,            // red 1023, green 512, blue 0
};

// 2 x 1, 8 bits with two colours; the second pixel's index 200 has no entry.
const Bytes ShortTableDib = {
    40, 0, 0, 0,  2, 0, 0, 0,  1, 0, 0, 0,
    1, 0,  8, 0,  0, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  2, 0, 0, 0,  0, 0, 0, 0,
    255, 255, 255, 0,  0, 0, 255, 0,   // white, red
    1, 200, 0, 0,
};

// clang-format on

constexpr TColor Dark = 0x1E140A, Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF,
                 White = 0xFFFFFF;

} // namespace

TEST(BmpReader, MatchesOtherToolsOnTheirFiles)
{
    struct Case {
        const char *name;
        PixelFormat format;
        int tolerance; // rounding of other tools: bmptopnm truncates 5 and 6-bit channels
    };
    const Case cases[] = {
        {"pal1", PixelFormat::pf1bit, 0},
        {"pal4", PixelFormat::pf4bit, 0},
        {"pal8", PixelFormat::pf8bit, 0},
        {"rle8", PixelFormat::pf8bit, 0},
        {"rgb24", PixelFormat::pf24bit, 0},
        {"rgb565", PixelFormat::pf24bit, 1},
        {"rgb555", PixelFormat::pf24bit, 1},
        {"argb32", PixelFormat::pf32bit, 1},
        {"zero-alpha32", PixelFormat::pf32bit, 0},
        {"bgrx32", PixelFormat::pf32bit, 0},
        {"os2-pal8", PixelFormat::pf8bit, 0},
        {"os2-rgb24", PixelFormat::pf24bit, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = fixture(std::string("bmp/") + c.name + ".bmp");
        const codecs::Decoded decoded = codecs::decodeBmp(file);
        EXPECT_TRUE(decodedAs(
            decoded, c.format, reference(std::string("bmp/") + c.name + ".ppm"), c.tolerance));
        if (c.format == PixelFormat::pf32bit) {
            EXPECT_TRUE(fourthBytesZero(decoded.image));
        }

        // The same bitmap without its file header, as the clipboard holds it.
        const codecs::Decoded dib = codecs::decodeDib(std::span(file).subspan(14));
        ASSERT_EQ(dib.failure, "");
        EXPECT_TRUE(
            samePixels(dib.image, reference(std::string("bmp/") + c.name + ".ppm"), c.tolerance));
    }
}

TEST(BmpReader, ReadsHandMadeVariants)
{
    struct Case {
        const char *name;
        const Bytes &dib;
        std::uint32_t pixelsAt; // offset of the pixels in the DIB
        PixelFormat format;
        std::vector<std::vector<TColor>> rows; // top row first
    };
    const Case cases[] = {
        {"RLE4", Rle4Dib, 52, PixelFormat::pf4bit,
            {{Red, Red, Red, Red, Red, Red}, {Dark, Dark, Green, Red, Green, Dark},
                {Red, Green, Red, Green, Dark, Dark}}},
        {"RLE8", Rle8Dib, 52, PixelFormat::pf8bit,
            {{Red, Green, Red, Dark}, {Dark, Dark, Dark, Green}, {Red, Red, Dark, Dark}}},
        {"top-down", TopDownDib, 40, PixelFormat::pf24bit, {{Red, Green}, {Blue, White}}},
        {"OS/2 2.x", Os2v2Dib, 72, PixelFormat::pf8bit, {{Blue, Red}, {Red, Blue}}},
        // (0 * 128 + 255 * 127 + 127) / 255 = 127 for the green and blue of red over white.
        {"V4 alpha", V4AlphaDib, 108, PixelFormat::pf32bit, {{0xFF7F7F, White}}},
        // 16 * 255 / 31 = 131.6 and 255 / 31 = 8.2, rounded.
        {"16 bits 5-5-5", Rgb555Dib, 40, PixelFormat::pf24bit, {{White, 0x840800, Blue}}},
        // 512 * 255 / 1023 = 127.6, rounded.
        {"10-bit channels", TenBitDib, 52, PixelFormat::pf32bit, {{0xFF8000}}},
        {"index past the table", ShortTableDib, 48, PixelFormat::pf8bit, {{Red, 0x000000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool whole : {false, true}) {
            const codecs::Decoded decoded = whole
                ? codecs::decodeBmp(withFileHeader(c.dib, c.pixelsAt))
                : codecs::decodeDib(c.dib);
            EXPECT_TRUE(decodedAs(decoded, c.format, picture(c.rows)));
        }
    }
}

TEST(BmpReader, DropsRunLengthPixelsOutsideTheImage)
{
    // Offsets in Rle8Dib: 52 the first run's count, 57 the delta's rows, 63 the absolute count.
    const std::pair<Bytes, std::vector<std::vector<TColor>>> cases[] = {
        // A run of 5 in a row of 4; the delta then leaves the row, so the 2 after it is dropped.
        {patched(Rle8Dib, 52, {5}),
            {{Red, Green, Red, Dark}, {Dark, Dark, Dark, Dark}, {Red, Red, Red, Red}}},
        // The delta moves past the top row: nothing more is drawn.
        {patched(Rle8Dib, 57, {5}),
            {{Dark, Dark, Dark, Dark}, {Dark, Dark, Dark, Dark}, {Red, Red, Dark, Dark}}},
        // An absolute block of 5 (1 2 1 2 0 and a pad byte) in a row of 4, then the end marker.
        {patched(Rle8Dib, [](Bytes &b) { b[63] = 5, b[67] = 2, b.push_back(0), b.push_back(1); }),
            {{Red, Green, Red, Green}, {Dark, Dark, Dark, Green}, {Red, Red, Dark, Dark}}},
    };
    for (const auto &[dib, rows] : cases) {
        const codecs::Decoded decoded = codecs::decodeDib(dib);
        ASSERT_EQ(decoded.failure, "");
        EXPECT_TRUE(samePixels(decoded.image, picture(rows)));
    }
}

TEST(BmpReader, LastRowMayLackItsPadding)
{
    Bytes file = fixture("bmp/rgb24.bmp");
    file.pop_back(); // 13 pixels of 3 bytes leave one byte of padding
    const codecs::Decoded decoded = codecs::decodeBmp(file);
    ASSERT_EQ(decoded.failure, "");
    EXPECT_TRUE(samePixels(decoded.image, reference("bmp/rgb24.ppm")));
}

TEST(BmpReader, RefusesBadFilesForTheRightReason)
{
    const Bytes rgb24 = fixture("bmp/rgb24.bmp");
    const Bytes rgb565 = fixture("bmp/rgb565.bmp");
    const Bytes rle8 = withFileHeader(Rle8Dib, 52);
    // Offsets in a file: 10 pixel offset, 14 header size, 18 width, 22 height, 28 bits,
    // 30 compression, 54 the first mask of a V5 header.
    const Refusal cases[] = {
        {"cut in the file header", cut(rgb24, 10), "truncated header"},
        {"cut in the information header", cut(rgb24, 30), "truncated header"},
        {"not BM", patched(rgb24, 1, {'X'}), "bad signature"},
        {"header of 8 bytes", patched(rgb24, [](Bytes &b) { putLe(b, 14, 8, 4); }),
            "bad header size"},
        {"header past the end", patched(rgb24, [](Bytes &b) { putLe(b, 14, 4000, 4); }),
            "truncated header"},
        {"width 0", patched(rgb24, [](Bytes &b) { putLe(b, 18, 0, 4); }), "bad size"},
        {"height 0", patched(rgb24, [](Bytes &b) { putLe(b, 22, 0, 4); }), "bad size"},
        {"negative width", patched(rgb24, [](Bytes &b) { putLe(b, 18, 0xFFFFFFF0, 4); }),
            "bad size"},
        {"100000 x 100000",
            patched(rgb24, [](Bytes &b) { putLe(b, 18, 100000, 4), putLe(b, 22, 100000, 4); }),
            "bad size"},
        {"20000 x 20000 in a small file",
            patched(rgb24, [](Bytes &b) { putLe(b, 18, 20000, 4), putLe(b, 22, 20000, 4); }),
            "truncated pixel data"},
        {"pixels cut short", cut(rgb24, rgb24.size() - 2), "truncated pixel data"},
        {"7 bits", patched(rgb24, [](Bytes &b) { putLe(b, 28, 7, 2); }), "unsupported depth"},
        {"RLE8 on 24 bits", patched(rgb24, [](Bytes &b) { putLe(b, 30, 1, 4); }),
            "unsupported compression"},
        {"JPEG inside", patched(rgb24, [](Bytes &b) { putLe(b, 30, 4, 4); }),
            "unsupported compression"},
        {"mask with a gap", patched(rgb565, [](Bytes &b) { putLe(b, 54, 0xF00F, 4); }),
            "bad bit masks"},
        {"pixel offset past the end", patched(rgb24, [](Bytes &b) { putLe(b, 10, 100000, 4); }),
            "bad pixel offset"},
        {"no end of bitmap", cut(rle8, rle8.size() - 2), "truncated data"},
        // 4 x 1000000 pixels from 18 bytes of run-length data.
        {"run-length bomb", patched(rle8, [](Bytes &b) { putLe(b, 22, 1000000, 4); }),
            "too little data"},
        {"absolute block cut short", cut(rle8, rle8.size() - 4), "truncated data"},
        // Found by fuzz_bmp: 13 x 117440519 pixels from 114 bytes took half a minute to fill.
        {"fuzzed tall run-length image", fixture("bmp/fuzz-rle8-tall.bmp"), "too little data"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(refusedWith(codecs::decodeBmp(c.file), c.failure));
    }
    EXPECT_EQ(codecs::decodeDib(cut(Rle8Dib, 45)).failure, "bad pixel offset"); // table cut short
}

TEST(BmpReader, SurvivesMutations)
{
    for (const char *name : {"pal1", "pal4", "pal8", "rle8", "rgb24", "rgb565", "argb32", "bgrx32",
             "os2-pal8", "os2-rgb24"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(std::string("bmp/") + name + ".bmp"),
            [](std::span<const std::uint8_t> bytes) { return codecs::decodeBmp(bytes); });
    }
    for (const Bytes *dib : {&Rle4Dib, &Rle8Dib, &TopDownDib, &Os2v2Dib, &V4AlphaDib, &TenBitDib}) {
        mutationSweep(
            *dib, [](std::span<const std::uint8_t> bytes) { return codecs::decodeDib(bytes); });
    }
    // As an icon's image, whose height counts the mask too; the others are not one.
    for (const Bytes *dib : {&Rle4Dib, &Rle8Dib, &Os2v2Dib}) {
        mutationSweep(*dib,
            [](std::span<const std::uint8_t> bytes) { return codecs::decodeDib(bytes, true); });
    }
}
