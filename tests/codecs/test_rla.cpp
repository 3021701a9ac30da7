// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/rla.h"
#include "codectest/CodecTest.h"

using namespace codectest;

TEST(Rla, DecodesLikeGraphicsMagick)
{
    // The matte comes out composited over white; a single channel is 8-bit grey.
    const std::pair<const char *, PixelFormat> cases[] = {
        {"rgb", PixelFormat::pf24bit},
        {"rgb-matte", PixelFormat::pf24bit},
        {"grey", PixelFormat::pf8bit},
    };
    for (const auto &[name, format] : cases) {
        SCOPED_TRACE(name);
        const auto decoded = codecs::decodeRla(fixture(std::string("rla/") + name + ".rla"));
        EXPECT_TRUE(
            decodedAs(decoded, format, reference(std::string("rla/expected/") + name + ".ppm")));
    }
}

TEST(Rla, RefusesBadFiles)
{
    // rgb.rla: 6 × 4, active window from (10, 20); the offsets at 740, the bottom line at 756,
    // its red channel 7 bytes long: a literal of 4 (0xFC ...) then a run (count 1) of 200.
    const Bytes rgb = fixture("rla/rgb.rla");
    Bytes huge = patched(rgb, 8, {0x80, 0x00, 0x7F, 0xFF, 0x80, 0x00, 0xFF, 0xFF}); // 65536 × 32768
    huge.resize(740 + 32768 * 4);
    const std::pair<Bytes, std::string_view> cases[] = {
        {cut(rgb, 700), "truncated header"},
        {patched(rgb, 10, {0, 9}), "bad size"},
        {patched(rgb, 20, {0, 2}), "unsupported channels"},
        {patched(rgb, 658, {0, 16}), "unsupported depth"},
        {patched(rgb, 14, {0x7F, 0xFF}), "truncated offsets"},
        {patched(rgb, 740, {0xFF, 0xFF, 0, 0}), "truncated line"},
        {patched(rgb, 756, {0xFF, 0xFF}), "truncated line"},
        {patched(rgb, 763, {5}), "bad run"},    // the run reaches past the line
        {patched(rgb, 758, {0xF8}), "bad run"}, // so does a literal of 8
        {patched(rgb, 756, {0, 5}), "bad run"}, // the line's data ends before its pixels
        {Bytes(rgb.begin(), rgb.end() - 1), "truncated line"},
        // 65536 × 32768 pixels of 24 bits would take 6 GiB: refused before allocating.
        {huge, "bad size"},
    };
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodeRla(bytes), failure));
    }
}

TEST(Rla, MutatedFilesNeverCrash)
{
    for (const char *name : {"rgb.rla", "rgb-matte.rla", "grey.rla"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(std::string("rla/") + name), codecs::decodeRla);
    }
}
