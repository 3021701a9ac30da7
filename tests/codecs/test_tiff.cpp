// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/eps.h"
#include "codecs/tiff.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>

#include <string>

using namespace codectest;

namespace {

// A little-endian TIFF of one uncompressed 8-bit grey strip holding stripBytes bytes of which
// only storedBytes are in the file.
std::vector<std::uint8_t> greyTiff(std::uint32_t width, std::uint32_t height,
    std::uint32_t stripBytes, std::uint32_t storedBytes, std::uint16_t photometric = 1)
{
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    appendLe(out, 8, 4);
    const std::pair<std::uint16_t, std::uint32_t> entries[] = {
        {256, width},
        {257, height},
        {258, 8},
        {259, 1},
        {262, photometric},
        {273, 8 + 2 + 9 * 12 + 4}, // the strip follows the directory
        {277, 1},
        {278, height},
        {279, stripBytes},
    };
    appendLe(out, 9, 2);
    for (const auto &[tag, value] : entries) {
        appendLe(out, tag, 2);
        const bool isLong = tag == 256 || tag == 257 || tag == 273 || tag == 278 || tag == 279;
        appendLe(out, isLong ? 4 : 3, 2);
        appendLe(out, 1, 4);
        appendLe(out, value, 4);
    }
    appendLe(out, 0, 4); // no next directory
    for (std::uint32_t i = 0; i < storedBytes; ++i)
        out.push_back(static_cast<std::uint8_t>(i * 7));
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
        {{}, "not a TIFF"}, {{'G', 'I', 'F', '8', '9', 'a'}, "not a TIFF"},
        {{'I', 'I', 42, 0}, "truncated"}, {directoryPastEnd, "truncated"},
        {emptyDirectory, "bad header"}, {greyTiff(0, 2, 6, 6), "bad header"},
        // Far beyond a bitmap's limit: refused from the directory, before any pixel is read.
        {greyTiff(100000, 100000, 0xFFFFFFFF, 16), "bad size"},
        {greyTiff(50000, 20000, 1000000000, 16), "bad size"},
        {greyTiff(30, 20, 600, 100), "truncated"},
        {greyTiff(3, 2, 6, 6, 4), "unsupported"}, // a transparency mask is no picture
    };
    for (const auto &[file, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodeTiff(file), failure));
    }
}

TEST(TiffReader, SurvivesMutations)
{
    for (const char *name : {"tiff/rgb-lzw.tif", "tiff/fax.fax", "tiff/palette.tif"}) {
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
