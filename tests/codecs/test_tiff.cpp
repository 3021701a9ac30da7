// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/eps.h"
#include "codecs/tiff.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

using namespace codectest;

namespace {

// A little-endian TIFF of one uncompressed strip of stripBytes bytes, of which `stored` are in the
// file, after the directory. `tags` (one number each) come besides the strip's own two.
std::vector<std::uint8_t> stripTiff(std::vector<std::pair<std::uint16_t, std::uint32_t>> tags,
    std::uint32_t stripBytes, const std::vector<std::uint8_t> &stored)
{
    tags.insert(tags.end(), {{273, 0}, {279, stripBytes}});
    std::sort(tags.begin(), tags.end());
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    appendLe(out, 8, 4);
    appendLe(out, tags.size(), 2);
    for (auto [tag, value] : tags) {
        if (tag == 273)
            value = static_cast<std::uint32_t>(8 + 2 + 12 * tags.size() + 4);
        appendLe(out, tag, 2);
        const bool isLong = tag == 256 || tag == 257 || tag == 273 || tag == 278 || tag == 279;
        appendLe(out, isLong ? 4 : 3, 2);
        appendLe(out, 1, 4);
        appendLe(out, value, 4);
    }
    appendLe(out, 0, 4); // no next directory
    out.insert(out.end(), stored.begin(), stored.end());
    return out;
}

// One uncompressed 8-bit grey strip holding stripBytes bytes of which only storedBytes are in the
// file.
std::vector<std::uint8_t> greyTiff(std::uint32_t width, std::uint32_t height,
    std::uint32_t stripBytes, std::uint32_t storedBytes, std::uint16_t photometric = 1)
{
    std::vector<std::uint8_t> samples;
    for (std::uint32_t i = 0; i < storedBytes; ++i)
        samples.push_back(static_cast<std::uint8_t>(i * 7));
    return stripTiff({{256, width}, {257, height}, {258, 8}, {259, 1}, {262, photometric}, {277, 1},
                         {278, height}},
        stripBytes, samples);
}

// A one-row image of the given samples (all in the file): bits per sample, sample format (1
// unsigned, 2 signed, 3 float), photometric (0 min-is-white, 1 min-is-black, 2 RGB, 5 CMYK) and
// samples per pixel.
std::vector<std::uint8_t> rowTiff(std::uint32_t width, std::uint16_t bits, std::uint16_t format,
    std::uint16_t photometric, std::uint16_t samplesPerPixel,
    const std::vector<std::uint8_t> &samples,
    std::vector<std::pair<std::uint16_t, std::uint32_t>> more = {})
{
    more.insert(more.end(),
        {{256, width}, {257, 1}, {258, bits}, {259, 1}, {262, photometric}, {277, samplesPerPixel},
            {278, 1}, {339, format}});
    return stripTiff(more, static_cast<std::uint32_t>(samples.size()), samples);
}

std::vector<std::uint8_t> littleEndianFloats(std::initializer_list<float> values)
{
    std::vector<std::uint8_t> out;
    for (const float value : values)
        appendLe(out, std::bit_cast<std::uint32_t>(value), 4);
    return out;
}

// An EPS with the DOS binary header: the PostScript section, then the TIFF preview at the given
// offset and length (by default where it is put).
std::vector<std::uint8_t> epsAround(
    const std::vector<std::uint8_t> &tiff, std::int64_t offset = -1, std::int64_t length = -1)
{
    const std::string postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 13 11\n%%EOF\n";
    std::vector<std::uint8_t> out = {0xC5, 0xD0, 0xD3, 0xC6};
    const auto tiffAt = static_cast<std::uint32_t>(30 + postscript.size());
    appendLe(out, 30, 4);
    appendLe(out, static_cast<std::uint32_t>(postscript.size()), 4);
    appendLe(out, 0, 4); // no metafile preview
    appendLe(out, 0, 4);
    appendLe(out, offset < 0 ? tiffAt : static_cast<std::uint32_t>(offset), 4);
    appendLe(out,
        length < 0 ? static_cast<std::uint32_t>(tiff.size()) : static_cast<std::uint32_t>(length),
        4);
    appendLe(out, 0xFFFF, 2); // no checksum
    out.insert(out.end(), postscript.begin(), postscript.end());
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

} // namespace

TEST(TiffReader, DecodesAsImageMagickDoes)
{
    for (const char *name : {"rgb-none.tif", "rgb-lzw.tif", "rgb-zip-bigendian.tif",
             "rgb-tiled.tif", "rgb-bottom-up.tif", "palette.tif", "grey.tif",
             "rgba-unassociated.tif", "rgba-associated.tif", "fax.fax"}) {
        SCOPED_TRACE(name);
        const codecs::Decoded decoded = codecs::decodeTiff(fixture(std::string("tiff/") + name));
        EXPECT_EQ(decoded.failure, "");
        EXPECT_EQ(decoded.image.GetPixelFormat(), PixelFormat::pf24bit);
        const std::string stem = std::string(name).substr(0, std::string(name).rfind('.'));
        EXPECT_TRUE(samePixels(decoded.image, reference("tiff/" + stem + ".expected.ppm")));
    }
}

// Samples that libtiff's RGBA reader refuses. ImageMagick's decodings are 16-bit, rounded to 8
// bits by the comparison.
TEST(TiffReader, DecodesOtherSampleKindsAsImageMagickDoes)
{
    for (const char *stem : {"grey10", "grey12-lzw", "rgb12", "rgb12-tiled", "rgb12-bottom-up",
             "grey-uint32", "grey-int32", "grey-float32", "rgb-float32-zip", "cmyk16"}) {
        SCOPED_TRACE(stem);
        EXPECT_TRUE(decodedAs(codecs::decodeTiff(fixture(std::string("tiff/") + stem + ".tif")),
            PixelFormat::pf24bit, reference(std::string("tiff/") + stem + ".expected.ppm")));
    }
}

TEST(TiffReader, ScalesHandMadeSamples)
{
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<std::uint8_t> file;
        std::vector<TColor> row;
    };
    const Case cases[] = {
        // Floats from 0 to 1; beyond that range clamped; not a number is black.
        {"float grey",
            rowTiff(5, 32, 3, 1, 1, littleEndianFloats({-0.5f, notANumber, 0.5f, 2.0f, 0.2f})),
            {0x000000, 0x000000, 0x808080, 0xFFFFFF, 0x333333}},
        // Signed integers are read as their bits, as for 8 and 16 bits: -1 is white, and the
        // lowest number is 2^31 of 2^32 - 1, a little over 127.5.
        {"signed 32 bits",
            rowTiff(3, 32, 2, 1, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0, 0, 0, 0}),
            {0xFFFFFF, 0x808080, 0x000000}},
        // 3-bit samples 0, 7, 3 packed as 000 111 01|1, where white is 0: 3 of 7 is 109.3.
        {"3 bits, min-is-white", rowTiff(3, 3, 1, 0, 1, {0x1D, 0x80}),
            {0xFFFFFF, 0x000000, 0x929292}},
        // 5-bit RGB: 31, 0, 16 (16 of 31 is 131.6), packed 11111 00000 10000 and a bit of padding.
        {"5-bit RGB", rowTiff(1, 5, 1, 2, 3, {0xF8, 0x20}), {0xFF0084}},
        // 16-bit CMYK: cyan alone, then 0x8000 of magenta under as much black: each a little
        // over a half, so red is 127.5 less a little, and green 63.7.
        {"16-bit CMYK",
            rowTiff(2, 16, 1, 5, 4, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80}),
            {0x00FFFF, 0x7F407F}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodedAs(codecs::decodeTiff(c.file), PixelFormat::pf24bit, picture({c.row})));
    }
}

TEST(TiffReader, DecodesAHandMadeStrip)
{
    const codecs::Decoded decoded = codecs::decodeTiff(greyTiff(3, 2, 6, 6));
    ASSERT_EQ(decoded.failure, "");
    // Samples 0, 7, 14 / 21, 28, 35 as grey levels.
    EXPECT_EQ(decoded.image.Pixel(2, 0), 0x0E0E0Eu);
    EXPECT_EQ(decoded.image.Pixel(0, 1), 0x151515u);
}

TEST(TiffReader, RefusesBadFilesWithTheirReason)
{
    std::vector<std::uint8_t> directoryPastEnd = {'I', 'I', 42, 0};
    appendLe(directoryPastEnd, 0x10000, 4);
    std::vector<std::uint8_t> emptyDirectory = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
        {{}, "not a TIFF"},
        {{'G', 'I', 'F', '8', '9', 'a'}, "not a TIFF"},
        {{'I', 'I', 42, 0}, "truncated"},
        {directoryPastEnd, "truncated"},
        {emptyDirectory, "bad header"},
        {greyTiff(0, 2, 6, 6), "bad header"},
        // Far beyond a bitmap's limit: refused from the directory, before any pixel is read.
        {greyTiff(100000, 100000, 0xFFFFFFFF, 16), "bad size"},
        {greyTiff(50000, 20000, 1000000000, 16), "bad size"},
        {greyTiff(30, 20, 600, 100), "truncated"},
        {greyTiff(3, 2, 6, 6, 4), "unsupported"}, // a transparency mask is no picture
        // Kinds of samples no reader here takes: 12-bit grey with alpha, 12-bit CIE Lab, CMYK
        // of another ink set, 64-bit floats, 24-bit integers.
        {rowTiff(1, 12, 1, 1, 2, {0, 0, 0}, {{338, 2}}), "unsupported"},
        {rowTiff(1, 12, 1, 8, 3, {0, 0, 0, 0, 0}), "unsupported"},
        {rowTiff(1, 16, 1, 5, 4, std::vector<std::uint8_t>(8), {{332, 2}}), "unsupported"},
        {rowTiff(1, 64, 3, 1, 1, std::vector<std::uint8_t>(8)), "unsupported"},
        {rowTiff(1, 24, 1, 1, 1, std::vector<std::uint8_t>(3)), "unsupported"},
        // 12-bit samples meet the same size check before anything is read, and a strip cut short
        // is noticed.
        {stripTiff(
             {{256, 50000}, {257, 20000}, {258, 12}, {259, 1}, {262, 1}, {277, 1}, {278, 20000}},
             0xFFFFFFFF, std::vector<std::uint8_t>(16)),
            "bad size"},
        {stripTiff({{256, 30}, {257, 20}, {258, 12}, {259, 1}, {262, 1}, {277, 1}, {278, 20}}, 900,
             std::vector<std::uint8_t>(100)),
            "truncated"},
    };
    for (const auto &[file, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodeTiff(file), failure));
    }
}

TEST(TiffReader, SurvivesMutations)
{
    for (const char *name : {"tiff/rgb-lzw.tif", "tiff/fax.fax", "tiff/palette.tif",
             "tiff/grey12-lzw.tif", "tiff/rgb12-tiled.tif", "tiff/rgb-float32-zip.tif"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(name), codecs::decodeTiff, {.headerSize = tiffHeaderSize});
    }
}

TEST(EpsReader, ShowsTheTiffPreview)
{
    const std::vector<std::uint8_t> tiff = fixture("tiff/rgb-lzw.tif");
    const codecs::Decoded decoded = codecs::decodeEps(epsAround(tiff));
    EXPECT_EQ(decoded.failure, "");
    EXPECT_TRUE(samePixels(decoded.image, reference("tiff/rgb-lzw.expected.ppm")));

    TEPSGraphic graphic;
    graphic.LoadFromBytes(epsAround(tiff));
    EXPECT_EQ(graphic.Width(), 13);
    EXPECT_THROW(graphic.LoadFromBytes(epsAround(tiff, 0, 0)), EInvalidGraphic);
}

TEST(EpsReader, RefusesBadHeadersWithTheirReason)
{
    const std::vector<std::uint8_t> tiff = fixture("tiff/rgb-lzw.tif");
    const std::vector<std::uint8_t> good = epsAround(tiff);
    const auto size = static_cast<std::int64_t>(good.size());
    const auto tiffAt = size - static_cast<std::int64_t>(tiff.size());
    std::vector<std::uint8_t> plain(good.begin() + 4, good.end());
    const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
        {{}, "not an EPS"},
        {std::vector<std::uint8_t> {'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e'},
            "not an EPS"},
        {plain, "not an EPS"},
        {std::vector<std::uint8_t>(good.begin(), good.begin() + 29), "truncated header"},
        {epsAround(tiff, 0, 0), "no TIFF preview"}, {epsAround(tiff, tiffAt, 0), "no TIFF preview"},
        {epsAround(tiff, size, 1), "bad preview offset"},
        {epsAround(tiff, tiffAt, static_cast<std::int64_t>(tiff.size()) + 1), "bad preview offset"},
        {epsAround(tiff, 0xFFFFFFF0, 0x100), "bad preview offset"}, // the end wraps in 32 bits
        {epsAround(tiff, 4, 26), "bad preview offset"},             // inside the header
        {epsAround(tiff, tiffAt + 4, static_cast<std::int64_t>(tiff.size()) - 4), "bad preview"},
        {epsAround(tiff, tiffAt, 100), "bad preview"}, // the TIFF cut short
    };
    for (const auto &[file, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_EQ(codecs::decodeEps(file).failure, failure);
    }
}

TEST(EpsReader, SurvivesMutationsOfTheHeader)
{
    const std::vector<std::uint8_t> file = epsAround(greyTiff(3, 2, 6, 6));
    mutationSweep(file, codecs::decodeEps, {.headerSize = epsHeaderSize});
}
