// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/targa.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>

using namespace codectest;

namespace {

// The 18-byte header: id length, map type, image type, map first entry, map length, map entry
// bits, x and y origin, width, height, bits per pixel, descriptor (bit 4 right-to-left, bit 5
// top row first).
Bytes header(std::uint8_t imageType, unsigned width, unsigned height, std::uint8_t depth,
    std::uint8_t descriptor, std::uint8_t mapType = 0, unsigned mapFirst = 0,
    unsigned mapLength = 0, std::uint8_t mapBits = 0)
{
    Bytes bytes(18, 0);
    bytes[1] = mapType;
    bytes[2] = imageType;
    putLe(bytes, 3, mapFirst, 2);
    putLe(bytes, 5, mapLength, 2);
    bytes[7] = mapBits;
    putLe(bytes, 12, width, 2);
    putLe(bytes, 14, height, 2);
    bytes[16] = depth;
    bytes[17] = descriptor;
    return bytes;
}

constexpr TColor Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF, Black = 0;

} // namespace

TEST(TargaReader, MatchesOtherToolsDecoding)
{
    struct Case {
        const char *name;
        PixelFormat format;
        int tolerance; // Pillow composites with its own rounding
    };
    const Case cases[] = {
        {"rgb24", PixelFormat::pf24bit, 0},
        {"rgb24-rle", PixelFormat::pf24bit, 0},
        {"top24", PixelFormat::pf24bit, 0},
        {"top24-rle-id", PixelFormat::pf24bit, 0},
        {"pal8", PixelFormat::pf8bit, 0},
        {"pal8-rle-id", PixelFormat::pf8bit, 0},
        {"grey8", PixelFormat::pf8bit, 0},
        {"grey8-rle", PixelFormat::pf8bit, 0},
        {"argb32", PixelFormat::pf32bit, 1},
        {"grey-alpha16", PixelFormat::pf8bit, 0},
        {"grey-alpha16-top", PixelFormat::pf8bit, 0},
        {"grey-alpha16-rle", PixelFormat::pf8bit, 0},
        {"grey-alpha16-rle-top", PixelFormat::pf8bit, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const codecs::Decoded decoded
            = codecs::decodeTarga(fixture(std::string("targa/") + c.name + ".tga"));
        EXPECT_TRUE(decodedAs(
            decoded, c.format, reference(std::string("targa/") + c.name + ".ppm"), c.tolerance));
        if (c.format == PixelFormat::pf32bit) {
            EXPECT_TRUE(fourthBytesZero(decoded.image));
        }
    }
}

TEST(TargaReader, ReadsHandMadeVariants)
{
    // clang-format off
    const Bytes sixteen = {0xFF, 0x7F,  0x20, 0x40,  0x1F, 0x00}; // white; red 16, green 1; blue 31
    const Bytes greyRows = {10, 20, 30,  40, 50, 60};              // first row in the file, then the second
    struct Case
    {
        const char *name;
        Bytes file;
        PixelFormat format;
        std::vector<std::vector<TColor>> rows; // top row first
    };
    const Case cases[] = {
        // 16 * 255 / 31 = 131.6 and 255 / 31 = 8.2, rounded; the top bit is not alpha.
        {"16 bits", joined(header(2, 3, 1, 16, 0), sixteen), PixelFormat::pf24bit, {{White, 0x840800, Blue}}},
        {"15 bits", joined(header(2, 3, 1, 15, 0), sixteen), PixelFormat::pf24bit, {{White, 0x840800, Blue}}},
        {"bottom right origin", joined(header(3, 3, 2, 8, 0x10), greyRows), PixelFormat::pf8bit,
         {{0x3C3C3C, 0x323232, 0x282828}, {0x1E1E1E, 0x141414, 0x0A0A0A}}},
        {"top right origin", joined(header(3, 3, 2, 8, 0x30), greyRows), PixelFormat::pf8bit,
         {{0x1E1E1E, 0x141414, 0x0A0A0A}, {0x3C3C3C, 0x323232, 0x282828}}},
        // Map entries 5 and 6 (16 bits each): red, green; indexes 7 and 0 have none.
        {"map from entry 5", joined(header(1, 4, 1, 8, 0x20, 1, 5, 2, 16), {0x00, 0x7C,  0xE0, 0x03,  5, 6, 7, 0}),
         PixelFormat::pf8bit, {{Red, Green, Black, Black}}},
        // 32-bit map entries: red half transparent, blue opaque.
        {"map with alpha", joined(header(1, 2, 1, 8, 0x20, 1, 0, 2, 32), {0, 0, 255, 128,  255, 0, 0, 255,  0, 1}),
         PixelFormat::pf8bit, {{0xFF7F7F, Blue}}},
        // Four raw pixels running from the first row into the second, then a run of two.
        {"packets across rows",
         joined(header(10, 3, 2, 24, 0x20), {0x03, 0, 0, 255,  0, 255, 0,  255, 0, 0,  255, 255, 255,  0x81, 0, 0, 0}),
         PixelFormat::pf24bit, {{Red, Green, Blue}, {White, Black, Black}}},
        // Runs longer than a row of 20 pixels: 32 blue, then 8 red.
        {"long runs", joined(header(10, 20, 2, 24, 0x20), {0x9F, 255, 0, 0,  0x87, 0, 0, 255}),
         PixelFormat::pf24bit,
         {std::vector<TColor>(20, Blue),
          {Blue, Blue, Blue, Blue, Blue, Blue, Blue, Blue, Blue, Blue, Blue, Blue,
           Red, Red, Red, Red, Red, Red, Red, Red}}},
        {"long 32-bit run", joined(header(10, 17, 1, 32, 0x28), {0x90, 0, 255, 0, 255}), PixelFormat::pf32bit,
         {std::vector<TColor>(17, Green)}},
        // A run packet of three across rows, one-byte pixels.
        {"grey run across rows", joined(header(11, 2, 2, 8, 0x20), {0x82, 200,  0x00, 7}),
         PixelFormat::pf8bit, {{0xC8C8C8, 0xC8C8C8}, {0xC8C8C8, 0x070707}}},
        // Alpha that is zero everywhere means none: the colours are kept.
        {"zero alpha", joined(header(2, 2, 1, 32, 0x28), {255, 0, 0, 0,  0, 255, 0, 0}), PixelFormat::pf32bit,
         {{Blue, Green}}},
        // Over white: (0 * 128 + 255 * 127 + 127) / 255 = 127; alpha 0 gives white.
        {"alpha", joined(header(2, 2, 1, 32, 0x28), {0, 0, 255, 128,  0, 255, 0, 0}), PixelFormat::pf32bit,
         {{0xFF7F7F, White}}},
        // Grey, then alpha, in a right-to-left row: black half transparent is 127 over white,
        // alpha 0 is white, alpha 255 keeps the grey.
        {"grey with alpha", joined(header(3, 3, 1, 16, 0x38), {0, 128,  200, 0,  90, 255}), PixelFormat::pf8bit,
         {{0x5A5A5A, White, 0x7F7F7F}}},
        {"grey with alpha, runs", joined(header(11, 2, 2, 16, 0x28), {0x81, 0, 128,  0x01, 90, 255,  200, 0}),
         PixelFormat::pf8bit, {{0x7F7F7F, 0x7F7F7F}, {0x5A5A5A, White}}},
        {"grey with zero alpha", joined(header(3, 2, 1, 16, 0x20), {10, 0,  200, 0}), PixelFormat::pf8bit,
         {{0x0A0A0A, 0xC8C8C8}}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const codecs::Decoded decoded = codecs::decodeTarga(c.file);
        EXPECT_TRUE(decodedAs(decoded, c.format, picture(c.rows)));
        if (c.format == PixelFormat::pf32bit) {
            EXPECT_TRUE(fourthBytesZero(decoded.image));
        }
    }
}

TEST(TargaReader, RefusesBadFilesForTheRightReason)
{
    const Bytes rgb24 = fixture("targa/rgb24.tga");
    const Bytes pal8 = fixture("targa/pal8.tga");
    const Bytes grey = fixture("targa/grey8.tga");
    // Offsets: 1 map type, 2 image type, 5 map length, 7 map entry bits, 12 width, 14 height,
    // 16 bits per pixel.
    const Refusal cases[] = {
        {"cut in the header", cut(rgb24, 10), "truncated header"},
        {"image type 0", patched(rgb24, 2, {0}), "unsupported image type"},
        {"image type 4", patched(rgb24, 2, {4}), "unsupported image type"},
        {"image type 32", patched(rgb24, 2, {32}), "unsupported image type"},
        {"mapped without a map", patched(pal8, 1, {0}), "bad colour map"},
        {"map type 2", patched(rgb24, 1, {2}), "bad colour map"},
        {"8-bit map entries", patched(pal8, 7, {8}), "bad colour map"},
        {"map past the end", patched(pal8, [](Bytes &b) { putLe(b, 5, 60000, 2); }),
            "truncated colour map"},
        {"8-bit true colour", patched(rgb24, 16, {8}), "unsupported depth"},
        {"16-bit indexes", patched(pal8, 16, {16}), "unsupported depth"},
        {"24-bit grey", patched(grey, 16, {24}), "unsupported depth"},
        {"16-bit grey with 8-bit pixels", patched(grey, 16, {16}), "truncated pixel data"},
        {"width 0", patched(rgb24, [](Bytes &b) { putLe(b, 12, 0, 2); }), "bad size"},
        {"height 0", patched(rgb24, [](Bytes &b) { putLe(b, 14, 0, 2); }), "bad size"},
        {"65535 x 65535 in 32 bits",
            patched(rgb24,
                [](Bytes &b) { putLe(b, 12, 65535, 2), putLe(b, 14, 65535, 2), b[16] = 32; }),
            "bad size"},
        {"20000 x 20000 in a small file",
            patched(rgb24, [](Bytes &b) { putLe(b, 12, 20000, 2), putLe(b, 14, 20000, 2); }),
            "truncated pixel data"},
        {"20000 x 20000 run-length in a small file",
            patched(
                rgb24, [](Bytes &b) { b[2] = 10, putLe(b, 12, 20000, 2), putLe(b, 14, 20000, 2); }),
            "truncated pixel data"},
        {"pixels cut short", cut(rgb24, 18 + 13 * 7 * 3 - 1), "truncated pixel data"},
        {"run past the last pixel", joined(header(10, 2, 1, 24, 0), {0x82, 1, 2, 3, 0, 0, 0, 0}),
            "bad run"},
        {"raw packet past the last pixel", joined(header(11, 2, 1, 8, 0), {0x02, 1, 2, 3}),
            "bad run"},
        {"run-length data ending early", joined(header(10, 2, 2, 24, 0), {0x00, 1, 2, 3, 0x00, 1}),
            "truncated data"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(refusedWith(codecs::decodeTarga(c.file), c.failure));
    }
}

TEST(TargaReader, SurvivesMutations)
{
    for (const char *name : {"rgb24", "rgb24-rle", "top24-rle-id", "pal8", "pal8-rle-id",
             "grey8-rle", "argb32", "grey-alpha16", "grey-alpha16-rle-top"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(std::string("targa/") + name + ".tga"),
            [](std::span<const std::uint8_t> bytes) { return codecs::decodeTarga(bytes); });
    }
}
