// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/sgi.h"
#include "codectest/CodecTest.h"

using namespace codectest;

namespace {

codecs::Decoded decode(const Bytes &bytes)
{
    return codecs::decodeSgi(bytes);
}

// A header for the bad-input cases: magic 474, then the fields in file order.
Bytes header(int storage, int bytesPerSample, int dimension, int xsize, int ysize, int zsize)
{
    Bytes bytes;
    appendBe(bytes, 474, 2);
    bytes.push_back(static_cast<std::uint8_t>(storage));
    bytes.push_back(static_cast<std::uint8_t>(bytesPerSample));
    appendBe(bytes, static_cast<std::uint64_t>(dimension), 2);
    appendBe(bytes, static_cast<std::uint64_t>(xsize), 2);
    appendBe(bytes, static_cast<std::uint64_t>(ysize), 2);
    appendBe(bytes, static_cast<std::uint64_t>(zsize), 2);
    bytes.resize(512); // sample range, name, colour map 0, padding
    return bytes;
}

// A run-length file of one channel whose single row is given packed.
Bytes oneRow(int width, const Bytes &packed, std::uint32_t start = 512 + 8)
{
    Bytes bytes = header(1, 1, 2, width, 1, 1);
    appendBe(bytes, start, 4);
    appendBe(bytes, packed.size(), 4);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    return bytes;
}

} // namespace

TEST(Sgi, DecodesLikeImageMagick)
{
    // Alpha comes out composited over white; grey stays 8-bit grey, colour becomes 24-bit.
    const std::pair<const char *, PixelFormat> cases[] = {
        {"rgb-rle", PixelFormat::pf24bit},
        {"rgb-verbatim", PixelFormat::pf24bit},
        {"rgb16-rle", PixelFormat::pf24bit},
        {"rgb16-verbatim", PixelFormat::pf24bit},
        {"rgba-rle", PixelFormat::pf24bit},
        {"rgba-verbatim", PixelFormat::pf24bit},
        {"grey-rle", PixelFormat::pf8bit},
        {"grey-alpha-rle", PixelFormat::pf8bit},
        {"grey-one-row", PixelFormat::pf8bit},
    };
    for (const auto &[name, format] : cases) {
        SCOPED_TRACE(name);
        const auto decoded = decode(fixture(std::string("sgi/") + name + ".sgi"));
        EXPECT_TRUE(
            decodedAs(decoded, format, reference(std::string("sgi/expected/") + name + ".ppm")));
        EXPECT_TRUE(paddingCleared(decoded.image));
    }
}

TEST(Sgi, RefusesBadFiles)
{
    const Bytes rle = fixture("sgi/rgb-rle.sgi");
    // Run-length rows: a literal of 3, a run of 2, end. One more than the row holds overflows.
    const Bytes row = {0x83, 1, 2, 3, 0x02, 9, 0};
    const Bytes fits = oneRow(5, row);
    Bytes huge = header(1, 1, 2, 65535, 65535, 1);
    huge.resize(huge.size() + 65535 * 8); // room for both tables, all zero
    const std::pair<Bytes, std::string_view> cases[] = {
        {cut(rle, 100), "truncated header"},
        {patched(rle, 0, {0x01, 0xDB}), "not an SGI image"},
        {patched(rle, 2, {2}), "unsupported storage"},
        {patched(rle, 3, {3}), "unsupported depth"},
        {patched(rle, 4, {0, 4}), "bad dimension"},
        {patched(rle, 6, {0, 0}), "bad size"},
        {patched(rle, 10, {0, 5}), "unsupported channels"},
        {patched(rle, 104, {0, 0, 0, 3}), "unsupported colour map"},
        {cut(rle, 520), "truncated tables"},
        {patched(rle, 512, {0, 0, 0x40, 0}), "row past end"},
        {oneRow(5, {0x83, 1, 2, 3, 0x03, 9, 0}), "bad run"},
        {oneRow(5, {0x86, 1, 2, 3, 4, 5, 6, 0}), "bad run"},
        {oneRow(5, {0x83, 1, 2, 3, 0}), "bad run"},    // a row left short
        {oneRow(5, {0x83, 1, 2, 3, 0x02}), "bad run"}, // a run without its value
        {oneRow(5, row, 0xFFFFFFF0), "row past end"},
        {header(0, 2, 3, 4, 4, 3), "truncated pixels"},
        // 65535 × 65535 grey would take 4 GiB: refused before anything is allocated.
        {huge, "bad size"},
    };
    EXPECT_EQ(decode(fits).failure, "");
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(decode(bytes), failure));
    }
}

TEST(Sgi, MutatedFilesNeverCrash)
{
    for (const char *name :
        {"rgb-rle.sgi", "grey-alpha-rle.sgi", "rgb16-rle.sgi", "rgba-verbatim.sgi"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(std::string("sgi/") + name), codecs::decodeSgi);
    }
}
