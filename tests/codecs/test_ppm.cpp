// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/ppm.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>

using namespace codectest;

namespace {

// Turns text into the byte buffer the decoder takes, without any terminating zero.
Bytes text(std::string_view content)
{
    return Bytes(content.begin(), content.end());
}

// The files the mutation sweep starts from: binary and plain forms of all three kinds, unusual
// maximums and files with comments.
const std::vector<const char *> Fixtures = {
    "rgb-p6.ppm",
    "rgb-p3.ppm",
    "grey-p5.pgm",
    "grey-p2.pgm",
    "bits-p4.pbm",
    "bits-p1.pbm",
    "rgb-maxval1000.ppm",
    "rgb-p3-maxval1000.ppm",
    "rgb-maxval7.ppm",
    "grey-maxval65535.pgm",
    "comments.ppm",
    "bits-p1-comment.pbm",
    "grey-p2-comment.pgm",
};

} // namespace

TEST(NetpbmReader, MatchesNetpbmsOwnDecoding)
{
    struct Case {
        const char *file;
        const char *reference; // what netpbm makes of it, scaled to 255 by pamdepth
        PixelFormat format;
    };
    // Plain and commented files share the reference of their binary counterpart, so P3, P2 and P1
    // must decode exactly as P6, P5 and P4 do.
    const Case cases[] = {
        {"rgb-p6.ppm", "rgb-p6.ppm", PixelFormat::pf24bit},
        {"rgb-p3.ppm", "rgb-p6.ppm", PixelFormat::pf24bit},
        {"comments.ppm", "rgb-p6.ppm", PixelFormat::pf24bit},
        {"grey-p5.pgm", "grey-p5.ref.ppm", PixelFormat::pf8bit},
        {"grey-p2.pgm", "grey-p5.ref.ppm", PixelFormat::pf8bit},
        {"bits-p4.pbm", "bits-p4.ref.ppm", PixelFormat::pf1bit},
        {"bits-p1.pbm", "bits-p4.ref.ppm", PixelFormat::pf1bit},
        {"bits-p1-comment.pbm", "bits-p4.ref.ppm", PixelFormat::pf1bit},
        {"grey-p2-comment.pgm", "grey-p5.ref.ppm", PixelFormat::pf8bit},
        {"rgb-maxval1000.ppm", "rgb-maxval1000.ref.ppm", PixelFormat::pf24bit},
        {"rgb-p3-maxval1000.ppm", "rgb-maxval1000.ref.ppm", PixelFormat::pf24bit},
        {"rgb-maxval7.ppm", "rgb-maxval7.ref.ppm", PixelFormat::pf24bit},
        {"grey-maxval65535.pgm", "grey-maxval65535.ref.ppm", PixelFormat::pf8bit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const codecs::Decoded decoded
            = codecs::decodeNetpbm(fixture(std::string("netpbm/") + c.file));
        // decodedAs checks both the pixel format and every pixel against the reference image.
        EXPECT_TRUE(decodedAs(decoded, c.format, reference(std::string("netpbm/") + c.reference)));
    }
}

TEST(NetpbmReader, BitmapsAndGreyMapsKeepIndexedTables)
{
    const TBitmap bits = codecs::decodeNetpbm(fixture("netpbm/bits-p4.pbm")).image;
    ASSERT_EQ(bits.ColorTable().size(), 2u);
    EXPECT_EQ(bits.ColorTable()[0], (ColorEntry {255, 255, 255, 0})); // 0 is white
    EXPECT_EQ(bits.ColorTable()[1], (ColorEntry {0, 0, 0, 0}));       // 1 is black
    const TBitmap grey = codecs::decodeNetpbm(fixture("netpbm/grey-p5.pgm")).image;
    // Grey maps come out as 8-bit indexed images with an identity grey table, so a sample's level
    // equals its index.
    ASSERT_EQ(grey.ColorTable().size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        EXPECT_EQ(grey.ColorTable()[i], (ColorEntry {level, level, level, 0}));
    }
}

TEST(NetpbmReader, ReadsLooseButValidText)
{
    // In plain bitmaps 1 is black and 0 white; a maximum above 255, such as 512, makes binary
    // samples two bytes wide, and 0x0200 of 0x0200 gives 255.
    const std::pair<Bytes, std::vector<TColor>> cases[] = {
        // Comments between every token, runs of whitespace of every kind.
        {text("P2\n#a\n3#b\n \t1 #c\r\n#d\n255\n 0 \r\n  128\n\n255\n"),
            {0x000000, 0x808080, 0xFFFFFF}},
        // Comments between the last header number and the first sample.
        {text("P3 1 1 255 #c\n#d\n0 128 255"), {0x0080FF}},
        // Plain bitmap samples need no separators.
        {text("P1 3 1 101"), {0x000000, 0xFFFFFF, 0x000000}},
        // 50 of 100 is 127.5, rounded up; a sample above the maximum is taken as the maximum.
        {text("P2 2 1 100 50 200"), {0x808080, 0xFFFFFF}},
        // Two-byte binary samples are big-endian: 0x0100 of 0x0200 is 127.5.
        {Bytes {'P', '5', ' ', '2', ' ', '1', ' ', '5', '1', '2', '\n', 0x01, 0x00, 0x02, 0x00},
            {0x808080, 0xFFFFFF}},
    };
    for (const auto &[file, colours] : cases) {
        SCOPED_TRACE(std::string(file.begin(), file.end()));
        const codecs::Decoded decoded = codecs::decodeNetpbm(file);
        // An empty failure string means the decode succeeded.
        ASSERT_EQ(decoded.failure, "");
        // Every case is one row high, so the width alone must match the number of colours.
        ASSERT_EQ(decoded.image.Width(), static_cast<int>(colours.size()));
        for (int x = 0; x < decoded.image.Width(); ++x)
            EXPECT_EQ(decoded.image.Pixel(x, 0), colours[static_cast<std::size_t>(x)]) << x;
    }
}

TEST(NetpbmReader, RefusesBadFilesForTheRightReason)
{
    // Dropping the final byte of a valid file leaves its raster one byte short.
    Bytes shortRaster = fixture("netpbm/rgb-p6.ppm");
    shortRaster.pop_back();
    // Each case must fail with its exact message: "P6 13 7 255" with nothing after the maximum is
    // a truncated header while "255x" is a bad header; sizes such as 100000 × 100000 are refused
    // before the raster is read, and a maximum must lie between 1 and 65535.
    const std::pair<Bytes, std::string_view> cases[] = {
        {text(""), "truncated header"},
        {text("P"), "truncated header"},
        {text("Q6 1 1 255\n"), "bad signature"},
        {text("P7 1 1 255\n"), "bad signature"},
        {text("P6 13"), "truncated header"},
        {text("P6 13 7 # no maximum"), "truncated header"},
        {text("P6 13 7 255"), "truncated header"},
        {text("P6 x 7 255\n"), "bad header"},
        {text("P6 13 7 255x"), "bad header"},
        {text("P6 0 7 255\n"), "bad size"},
        {text("P6 13 0 255\n"), "bad size"},
        {text("P6 100000 100000 255\n"), "bad size"},
        {text("P6 99999999999999999999 1 255\n"), "bad size"},
        {text("P6 2147483647 2147483647 255\n"), "bad size"},
        // Found by fuzz_ppm: sizes beyond 2^31 overflowed the size check.
        {fixture("netpbm/fuzz-plain-huge-size.ppm"), "bad size"},
        {text("P6 20000 20000 255\n1234"), "truncated pixel data"},
        {text("P5 20000 20000 65535\n1234"), "truncated pixel data"},
        {text("P4 40000 40000\n1234"), "truncated pixel data"},
        {shortRaster, "truncated pixel data"},
        {text("P6 13 7 0\n"), "bad maxval"},
        {text("P6 13 7 65536\n"), "bad maxval"},
        {text("P3 2 1 255 1 2 3 4 5"), "missing sample"},       // too short to hold six samples
        {text("P3 2 1 255 1 2 3 4 5      "), "missing sample"}, // long enough, but one is missing
        {text("P1 20000 20000 0"), "missing sample"},
        {text("P2 2 1 255 1 x"), "bad sample"},
        {text("P2 2 1 255 1 -1"), "bad sample"},
        {text("P1 2 1 0 2"), "bad sample"},
    };
    for (const auto &[file, failure] : cases) {
        // The trace shows at most the first 30 bytes, since some inputs are long or binary.
        SCOPED_TRACE(std::string(
            file.begin(), file.begin() + std::min<std::ptrdiff_t>(30, std::ssize(file))));
        EXPECT_TRUE(refusedWith(codecs::decodeNetpbm(file), failure));
    }
}

TEST(NetpbmReader, SurvivesMutations)
{
    // Runs the decoder over mutated copies of each fixture in Fixtures.
    for (const char *name : Fixtures) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(std::string("netpbm/") + name),
            [](std::span<const std::uint8_t> bytes) { return codecs::decodeNetpbm(bytes); });
    }
}
