// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/psd.h"
#include "codectest/CodecTest.h"

using namespace codectest;

namespace {

// Where the merged image data (its compression field) starts: after the 26-byte header and the
// three sections that each begin with their length.
std::size_t imageData(const Bytes &bytes)
{
    std::size_t at = 26;
    for (int section = 0; section < 3; ++section)
        at += 4 + readBe(bytes, at, 4);
    return at;
}

} // namespace

TEST(Psd, DecodesLikeImageMagickAndPillow)
{
    struct Case {
        const char *name;
        PixelFormat format;
        int tolerance;
    };
    const Case cases[] = {
        {"rgb-raw", PixelFormat::pf24bit, 0},
        {"rgb-rle", PixelFormat::pf24bit, 0},
        {"rgb16-raw", PixelFormat::pf24bit, 0},
        {"rgb16-rle", PixelFormat::pf24bit, 0},
        {"grey", PixelFormat::pf8bit, 0},
        {"duotone", PixelFormat::pf8bit, 0},
        {"indexed", PixelFormat::pf8bit, 0},
        {"bitmap", PixelFormat::pf1bit, 0},
        {"cmyk", PixelFormat::pf24bit, 0},
        {"rgba", PixelFormat::pf24bit, 0},
        {"rgb-merged-alpha", PixelFormat::pf24bit, 0},
        // Lab (D50) to sRGB is floating point both here and in LittleCMS (the expectation).
        {"lab", PixelFormat::pf24bit, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = codecs::decodePsd(fixture(std::string("psd/") + c.name + ".psd"));
        EXPECT_TRUE(decodedAs(decoded, c.format,
            reference(std::string("psd/expected/") + c.name + ".ppm"), c.tolerance));
        EXPECT_TRUE(paddingCleared(decoded.image));
    }
}

TEST(Psd, RefusesBadFiles)
{
    const Bytes raw = fixture("psd/rgb-raw.psd");
    const Bytes rle = fixture("psd/rgb-rle.psd");
    const std::size_t data = imageData(rle); // compression, 15 row lengths, then the rows
    // 30000 × 30000 pixels of 24 bits (2.5 GiB) with all 90000 row lengths present.
    Bytes huge = patched(Bytes(rle.begin(), rle.begin() + static_cast<std::ptrdiff_t>(data) + 2),
        14, {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30});
    huge.resize(huge.size() + 3 * 30000 * 2);
    const std::pair<Bytes, std::string_view> cases[] = {
        {cut(raw, 20), "truncated header"},
        {patched(raw, 0, {'8', 'B', 'P', 'T'}), "not a Photoshop image"},
        {patched(raw, 4, {0, 2}), "unsupported version"},
        {patched(raw, 24, {0, 7}), "unsupported mode"},
        {patched(raw, 22, {0, 32}), "unsupported depth"},
        {patched(raw, 22, {0, 1}), "unsupported depth"}, // 1 bit is for bitmap mode only
        {patched(raw, 12, {0, 2}), "bad channels"},
        {patched(raw, 14, {0, 0, 0, 0}), "bad size"},
        {patched(raw, 26, {0x7F, 0, 0, 0}), "truncated sections"},
        {patched(rle, data, {0, 2}), "unsupported compression"},
        {Bytes(raw.begin(), raw.end() - 1), "truncated pixels"},
        {Bytes(rle.begin(), rle.begin() + static_cast<std::ptrdiff_t>(data) + 20),
            "truncated row lengths"},
        {patched(rle, data + 2, {0xFF, 0xFF}), "bad row"}, // a row past the end
        {patched(rle, data + 32, {0x81}), "bad row"},      // a run of 128 in a row of 7
        {patched(rle, data + 2, {0, 1}), "bad row"},       // a row's data ends early
        {huge, "bad size"},
    };
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodePsd(bytes), failure));
    }
}

TEST(Psd, IndexedNeedsItsColourTable)
{
    // Colour mode data shorter than the 768-byte table: the length is cut, the section moved.
    Bytes indexed = fixture("psd/indexed.psd");
    indexed.erase(indexed.begin() + 30 + 700, indexed.begin() + 30 + 768);
    indexed = patched(indexed, 26, {0, 0, 0x02, 0xBC}); // 700
    EXPECT_EQ(codecs::decodePsd(indexed).failure, "missing colour table");
}

TEST(Psd, MutatedFilesNeverCrash)
{
    for (const char *name :
        {"rgb-rle.psd", "indexed.psd", "rgb-merged-alpha.psd", "bitmap.psd", "rgb16-rle.psd"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(std::string("psd/") + name), codecs::decodePsd);
    }
}
