// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/pcx.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>

using namespace codectest;

namespace {

// The 128-byte header: manufacturer 10, version, encoding 1, bits per pixel, the box xmin, ymin,
// xmax, ymax, resolution, a 16-colour palette of red-green-blue triples (filled with 0x77 here so
// that using it shows), reserved, planes, bytes per line, then filler; data follows.
Bytes pcx(std::uint8_t version, std::uint8_t bits, std::uint8_t planes, unsigned width,
    unsigned height, unsigned bytesPerLine, const Bytes &data)
{
    Bytes bytes(128 + data.size(), 0);
    bytes[0] = 0x0A;
    bytes[1] = version;
    bytes[2] = 1;
    bytes[3] = bits;
    putLe(bytes, 8, width - 1, 2);
    putLe(bytes, 10, height - 1, 2);
    std::fill(bytes.begin() + 16, bytes.begin() + 64, 0x77);
    bytes[65] = planes;
    putLe(bytes, 66, bytesPerLine, 2);
    std::copy(data.begin(), data.end(), bytes.begin() + 128);
    return bytes;
}

} // namespace

TEST(PcxReader, MatchesNetpbmsDecoding)
{
    const std::pair<const char *, PixelFormat> cases[] = {
        {"rgb24", PixelFormat::pf24bit},
        {"rgb24-wide", PixelFormat::pf24bit},
        {"pal8", PixelFormat::pf8bit},
        {"grey8-padded", PixelFormat::pf8bit},
        {"bits1", PixelFormat::pf1bit},
        {"planes2", PixelFormat::pf4bit},
        {"planes4", PixelFormat::pf4bit},
        {"packed2", PixelFormat::pf4bit},
        {"packed4", PixelFormat::pf4bit},
    };
    for (const auto &[name, format] : cases) {
        SCOPED_TRACE(name);
        const codecs::Decoded decoded
            = codecs::decodePcx(fixture(std::string("pcx/") + name + ".pcx"));
        EXPECT_TRUE(decodedAs(decoded, format, reference(std::string("pcx/") + name + ".ppm")));
    }
}

TEST(PcxReader, ReadsHandMadeVariants)
{
    // clang-format off
    struct Case
    {
        const char *name;
        Bytes file;
        PixelFormat format;
        std::vector<std::vector<TColor>> rows; // top row first
    };
    const Case cases[] = {
        // Version 3 has no palette: indexes 0, 5, 10 and 15 in four planes, lowest bit first,
        // take the EGA's colours.
        {"EGA colours", pcx(3, 1, 4, 4, 1, 2, {0x50, 0,  0x30, 0,  0x50, 0,  0x30, 0}), PixelFormat::pf4bit,
         {{0x000000, 0xAA00AA, 0x55FF55, 0xFFFFFF}}},
        // 256 colours without a palette at the end are grey; 255 needs a run of one; one pad byte.
        {"8 bits without palette", pcx(5, 8, 1, 3, 1, 4, {0, 128,  0xC1, 255,  0}), PixelFormat::pf8bit,
         {{0x000000, 0x808080, 0xFFFFFF}}},
        // A run of four fills both lines of 2 pixels.
        {"run across lines", pcx(5, 8, 1, 2, 2, 2, {0xC4, 9}), PixelFormat::pf8bit,
         {{0x090909, 0x090909}, {0x090909, 0x090909}}},
        // A run of four covers the red, green and blue planes of line 1 and red of line 2.
        {"run across planes", pcx(5, 8, 3, 1, 2, 1, {0xC4, 0x10,  0x20, 0x30}), PixelFormat::pf24bit,
         {{0x101010}, {0x102030}}},
        // A run of 63 for a 2 x 1 image: the rest is dropped.
        {"run past the image", pcx(5, 8, 1, 2, 1, 2, {0xFF, 5}), PixelFormat::pf8bit, {{0x050505, 0x050505}}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const codecs::Decoded decoded = codecs::decodePcx(c.file);
        EXPECT_TRUE(decodedAs(decoded, c.format, picture(c.rows)));
    }
}

TEST(PcxReader, RefusesBadFilesForTheRightReason)
{
    const Bytes rgb24 = fixture("pcx/rgb24.pcx");
    // Offsets: 0 manufacturer, 1 version, 2 encoding, 3 bits, 4 xmin, 8 xmax, 10 ymax, 65 planes,
    // 66 bytes per line.
    const Refusal cases[] = {
        {"cut in the header", cut(rgb24, 100), "truncated header"},
        {"not ZSoft", patched(rgb24, 0, {0x0B}), "bad signature"},
        {"version 1", patched(rgb24, 1, {1}), "bad signature"},
        {"version 6", patched(rgb24, 1, {6}), "bad signature"},
        {"not run-length", patched(rgb24, 2, {0}), "unsupported compression"},
        {"8 bits in 2 planes", patched(rgb24, 65, {2}), "unsupported depth"},
        {"16 bits", patched(rgb24, 3, {16}), "unsupported depth"},
        {"1 bit in no plane", patched(rgb24, [](Bytes &b) { b[3] = 1, b[65] = 0; }),
            "unsupported depth"},
        {"right edge left of the left", patched(rgb24, [](Bytes &b) { putLe(b, 4, 20, 2); }),
            "bad size"},
        {"65536 x 65536 in 24 bits",
            patched(rgb24,
                [](Bytes &b) {
                    putLe(b, 8, 65535, 2), putLe(b, 10, 65535, 2), putLe(b, 66, 65535, 2);
                }),
            "bad size"},
        {"20000 x 20000 in a small file",
            patched(rgb24,
                [](Bytes &b) {
                    putLe(b, 8, 19999, 2), putLe(b, 10, 19999, 2), putLe(b, 66, 20000, 2);
                }),
            "truncated data"},
        {"lines shorter than the width", patched(rgb24, [](Bytes &b) { putLe(b, 66, 12, 2); }),
            "bad line size"},
        {"data cut short", Bytes(rgb24.begin(), rgb24.end() - 5), "truncated data"},
        {"run cut in half", pcx(5, 8, 1, 2, 1, 2, {0xC2}), "truncated data"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(refusedWith(codecs::decodePcx(c.file), c.failure));
    }
}

TEST(PcxReader, SurvivesMutations)
{
    for (const char *name : {"rgb24", "rgb24-wide", "pal8", "grey8-padded", "bits1", "planes2",
             "planes4", "packed2", "packed4"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(std::string("pcx/") + name + ".pcx"),
            [](std::span<const std::uint8_t> bytes) { return codecs::decodePcx(bytes); });
    }
}
