// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/psp.h"
#include "codectest/CodecTest.h"

#include <cstring>
#include <memory>

using namespace codectest;

namespace {

// Offsets in v3-rgb-none.psp: the 36-byte header, the attributes block (its 14-byte header,
// then width, height, ...), then the layer bank.
constexpr std::size_t attributesData = 36 + 14;
constexpr std::size_t layerBank = attributesData + 38;

// Leaves freed blocks of the sizes small bitmaps take full of non-zero bytes, so that memory a
// reader leaves unwritten shows.
void dirtyFreedMemory()
{
    for (std::size_t size = 16; size <= 4096; size += 16) {
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
        std::memset(block.get(), 0xAB, size);
        // Keeps the compiler from leaving out the writes to a block nobody reads.
        asm volatile("" : : "r"(block.get()) : "memory");
    }
}

} // namespace

TEST(Psp, DecodesEveryVersionCompressionAndDepth)
{
    const std::pair<const char *, PixelFormat> cases[] = {
        {"v3-rgb-none", PixelFormat::pf24bit},
        {"v3-rgb-rle", PixelFormat::pf24bit},
        {"v3-rgb-lz77", PixelFormat::pf24bit},
        {"v5-rgb-rle", PixelFormat::pf24bit},
        {"v10-rgb-lz77", PixelFormat::pf24bit},
        // The composite image, not the (differently coloured) layer, and not the thumbnail.
        {"v6-composite", PixelFormat::pf24bit},
        // A small layer with a transparency mask on a larger canvas: 24 bits, white around.
        {"v3-layer-mask", PixelFormat::pf24bit},
        {"v3-palette8", PixelFormat::pf8bit},
        {"v3-palette4", PixelFormat::pf4bit},
        {"v3-palette1", PixelFormat::pf1bit},
        {"v3-grey", PixelFormat::pf8bit},
    };
    for (const auto &[name, format] : cases) {
        SCOPED_TRACE(name);
        const Bytes file = fixture(std::string("psp/") + name + ".psp");
        dirtyFreedMemory();
        const auto decoded = codecs::decodePsp(file);
        EXPECT_TRUE(
            decodedAs(decoded, format, reference(std::string("psp/expected/") + name + ".ppm")));
        EXPECT_TRUE(paddingCleared(decoded.image));
    }
}

TEST(Psp, RefusesBadFiles)
{
    const Bytes none = fixture("psp/v3-rgb-none.psp");
    const Bytes palette = fixture("psp/v3-palette8.psp");
    const std::pair<Bytes, std::string_view> cases[] = {
        {cut(none, 35), "truncated header"},
        {patched(none, 0, {'p'}), "not a Paint Shop Pro image"},
        {patched(none, 32, {2, 0}), "unsupported version"},
        {cut(none, 36), "missing attributes"},
        {patched(none, 36, {'~', 'B', 'X'}), "missing attributes"},
        {patched(none, attributesData, {0, 0, 0, 0}), "bad size"},
        {patched(none, attributesData + 4, {0, 0, 0, 0x80}), "bad size"},
        {patched(none, attributesData + 19, {16, 0}), "unsupported depth"},
        {patched(none, attributesData + 17, {3, 0}), "unsupported compression"},
        // 30000 × 30000 pixels of 24 bits (2.5 GiB) are refused before anything is allocated.
        {patched(none, attributesData, {0x30, 0x75, 0, 0, 0x30, 0x75, 0, 0}), "bad size"},
        {Bytes(none.begin(), none.begin() + static_cast<std::ptrdiff_t>(layerBank)), "no image"},
        {Bytes(none.begin(), none.end() - 1), "no image"}, // the layer bank overruns the file
        {fixture("psp/lz77-longer-than-channel.psp"), "bad channel data"},
        {fixture("psp/rle-past-channel.psp"), "bad channel data"},
        // Found by fuzzing: a layer of 1852399952 × 1750278260 once overflowed the size check.
        {fixture("psp/layer-size-overflow.psp"), "bad layer size"},
    };
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodePsp(bytes), failure));
    }

    // A palette image whose palette block is gone (its id changed to one nobody reads).
    const std::size_t paletteBlock = attributesData + 38;
    ASSERT_EQ(palette[paletteBlock], '~');
    EXPECT_EQ(
        codecs::decodePsp(patched(palette, paletteBlock + 4, {99, 0})).failure, "missing palette");
}

TEST(Psp, MutatedFilesNeverCrash)
{
    // A changed width or height makes a canvas of up to 2 GiB around the small layer, white;
    // those few cases take most of the time here.
    for (const char *name : {"v3-layer-mask.psp", "v6-composite.psp"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(std::string("psp/") + name), codecs::decodePsp);
    }
}
