// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/autodesk.h"
#include "codectest/CodecTest.h"

using namespace codectest;

TEST(Autodesk, DecodesIndexesWithTheirSixBitPalette)
{
    const auto decoded = codecs::decodeAutodesk(fixture("autodesk/cel-5x4.cel"));
    ASSERT_TRUE(
        decodedAs(decoded, PixelFormat::pf8bit, reference("autodesk/expected/cel-5x4.ppm")));
    // The table keeps every entry, used or not: entry 255 is red 57, green 56, blue 0 of 63.
    EXPECT_EQ(decoded.image.ColorTable()[255], (ColorEntry {0, 227, 231, 0}));
}

TEST(Autodesk, RefusesBadFiles)
{
    // cel-5x4.cel: the 32-byte header, 768 bytes of palette, 20 pixels.
    const Bytes cel = fixture("autodesk/cel-5x4.cel");
    const std::pair<Bytes, std::string_view> cases[] = {
        {cut(cel, 31), "truncated header"},
        {patched(cel, 0, {0x00, 0x95}), "not an Animator picture"}, // Animator Pro's PIC
        {patched(cel, 10, {4}), "unsupported depth"},
        {patched(cel, 11, {1}), "unsupported compression"},
        {patched(cel, 2, {0, 0}), "bad size"},
        {cut(cel, 32 + 767), "truncated palette"},
        {Bytes(cel.begin(), cel.end() - 1), "truncated pixels"},
        // 65535 × 65535 pixels are refused by the file's length before anything is allocated.
        {patched(cel, 2, {0xFF, 0xFF, 0xFF, 0xFF}), "truncated pixels"},
    };
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodeAutodesk(bytes), failure));
    }
}

TEST(Autodesk, MutatedFilesNeverCrash)
{
    mutationSweep(fixture("autodesk/cel-5x4.cel"), codecs::decodeAutodesk);
}
