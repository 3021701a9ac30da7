// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/gif.h"
#include "codectest/CodecTest.h"
#include "support/AddressLimit.h"

#include <gtest/gtest.h>

#include <string>

using namespace codectest;

namespace {

// A GIF89a header: the logical screen and, when colours is above 0, a global table of that many
// grey entries.
std::vector<std::uint8_t> screen(std::uint16_t width, std::uint16_t height, int colours)
{
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    out.insert(out.end(),
        {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8)});
    out.push_back(colours > 0 ? 0x80 : 0x00); // table of 2 entries when present
    out.insert(out.end(), {0, 0});
    if (colours > 0)
        out.insert(out.end(), {0, 0, 0, 255, 255, 255});
    return out;
}

// An image descriptor without a local table and a 2 × 1 image of index 0 in LZW (code size 2:
// clear, 0, 0, end).
void appendImage(std::vector<std::uint8_t> &out, std::uint16_t left, std::uint16_t top,
    std::uint16_t width, std::uint16_t height)
{
    out.push_back(',');
    for (std::uint16_t value : {left, top, width, height}) {
        out.push_back(static_cast<std::uint8_t>(value));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    out.push_back(0);
    out.insert(out.end(), {2, 2, 0x04, 0x05, 0}); // codes 4, 0, 0, 5 in 3 bits each, LSB first
}

// A 2 × 1 image without any colour table, of indexes 200 and 7 in 9-bit codes (clear, 200, 7,
// end), under the given minimum code size (8 is right for them).
std::vector<std::uint8_t> twoGreys(std::uint8_t codeSize)
{
    std::vector<std::uint8_t> out = screen(2, 1, 0);
    out.insert(out.end(), {',', 0, 0, 0, 0, 2, 0, 1, 0, 0});
    std::vector<std::uint8_t> data;
    std::uint64_t bits = 0;
    int count = 0;
    for (const std::uint64_t code : {256, 200, 7, 257}) {
        bits |= code << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8)
            data.push_back(static_cast<std::uint8_t>(bits));
    }
    data.push_back(static_cast<std::uint8_t>(bits));
    out.insert(out.end(), {codeSize, static_cast<std::uint8_t>(data.size())});
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), {0, ';'});
    return out;
}

} // namespace

TEST(GifReader, DecodesTheFirstImageOnItsScreenAsImageMagickDoes)
{
    for (const char *name :
        {"plain", "interlaced", "offset", "clipped", "animated", "transparent", "local-map"}) {
        SCOPED_TRACE(name);
        const codecs::Decoded decoded
            = codecs::decodeGif(fixture(std::string("gif/") + name + ".gif"));
        EXPECT_TRUE(decodedAs(decoded, PixelFormat::pf24bit,
            reference(std::string("gif/") + name + ".expected.ppm")));
    }
}

// Without a global or a local colour table the decoder picks the colours: each index is the grey
// of its level, as Pillow shows it (ImageMagick shows all black, giflib's tools refuse the file).
TEST(GifReader, ShowsIndexesAsGreysWithoutAColourTable)
{
    const codecs::Decoded decoded = codecs::decodeGif(fixture("gif/no-colour-table.gif"));
    EXPECT_TRUE(
        decodedAs(decoded, PixelFormat::pf24bit, reference("gif/no-colour-table.expected.ppm")));
    EXPECT_TRUE(decodedAs(
        codecs::decodeGif(twoGreys(8)), PixelFormat::pf24bit, picture({{0xC8C8C8, 0x070707}})));
}

TEST(GifReader, DecodesAHandMadeFile)
{
    std::vector<std::uint8_t> file = screen(3, 2, 2);
    appendImage(file, 1, 1, 2, 1);
    file.push_back(';');
    const codecs::Decoded decoded = codecs::decodeGif(file);
    ASSERT_EQ(decoded.failure, "");
    EXPECT_EQ(decoded.image.Pixel(0, 0), 0xFFFFFFu); // the screen around the image is white
    EXPECT_EQ(decoded.image.Pixel(1, 1), 0x000000u);
    EXPECT_EQ(decoded.image.Pixel(2, 1), 0x000000u);
}

TEST(GifReader, RefusesBadFilesWithTheirReason)
{
    const std::vector<std::uint8_t> plain = fixture("gif/plain.gif");
    std::vector<std::uint8_t> noImage = screen(3, 2, 2);
    noImage.push_back(';');
    std::vector<std::uint8_t> huge = screen(65535, 65535, 2);
    appendImage(huge, 0, 0, 2, 1);
    std::vector<std::uint8_t> emptyScreen = screen(0, 0, 2);
    appendImage(emptyScreen, 0, 0, 2, 1);
    // A minimum code size above 8 bits would give indexes past any colour table.
    const std::vector<std::uint8_t> wideCodes = twoGreys(9);
    std::vector<std::uint8_t> badRecord = screen(3, 2, 2);
    badRecord.push_back('x');
    const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
        {{}, "not a GIF"},
        {{'G', 'I', 'F', '8', '9', 'a'}, "truncated"},
        {{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a GIF"},
        {noImage, "no image"},
        {badRecord, "bad data"},
        {wideCodes, "bad data"},
        // Refused from the screen descriptor, before the canvas is allocated.
        {huge, "bad size"},
        {emptyScreen, "bad size"},
        {std::vector<std::uint8_t>(plain.begin(), plain.end() - 40), "truncated"},
    };
    for (const auto &[file, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodeGif(file), failure));
    }
}

TEST(GifReader, AnImageOffTheScreenLeavesItWhite)
{
    std::vector<std::uint8_t> file = screen(3, 2, 2);
    appendImage(file, 5, 5, 2, 1);
    const codecs::Decoded decoded = codecs::decodeGif(file);
    ASSERT_EQ(decoded.failure, "");
    EXPECT_EQ(decoded.image.Pixel(2, 1), 0xFFFFFFu);
}

TEST(GifReader, SurvivesMutations)
{
    for (const char *name :
        {"gif/interlaced.gif", "gif/offset.gif", "gif/animated.gif", "gif/no-colour-table.gif"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(name), codecs::decodeGif, {.headerSize = gifHeaderSize});
    }
}

// A 35-byte file whose screen takes 315 MB. With 512 MB of address space left the program cannot
// spare that and keep its reserve, so the file is refused and nothing is taken; with room enough
// it is an ordinary white picture.
TEST(GifReader, AScreenTheProgramCannotSpareIsRefused)
{
    const std::vector<std::uint8_t> file = fixture("gif/screen-300mb.gif");
    const auto decodeWith = [&file](std::uint64_t growth) {
        return test_support::inAddressLimitedChild(growth, [&file] {
            const codecs::Decoded decoded = codecs::decodeGif(file);
            return std::string(decoded.failure) + " " + std::to_string(decoded.image.Width()) + "x"
                + std::to_string(decoded.image.Height());
        });
    };
    EXPECT_EQ(decodeWith(std::uint64_t {512} << 20), "out of memory 0x0");
    EXPECT_EQ(decodeWith(std::uint64_t {1024} << 20), " 10240x10240");
}
