// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/Formats.h"
#include "codecs/png.h"
#include "codectest/CodecTest.h"
#include "support/AddressLimit.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>

using namespace codectest;

namespace {

struct Case {
    const char *file;
    PixelFormat format;
};

// A PNG of one IHDR chunk with a correct CRC and nothing after it.
std::vector<std::uint8_t> headerOnly(
    std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType)
{
    std::vector<std::uint8_t> file
        = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<std::uint8_t>(value >> shift));
    file.insert(file.end(), {depth, colourType, 0, 0, 0});
    const uLong crc = crc32(0, file.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(crc >> shift));
    return file;
}

} // namespace

TEST(PngReader, DecodesEveryColourTypeAndDepthAsImageMagickDoes)
{
    // Grey and palette images without transparency keep a colour table; alpha and tRNS are
    // composited over white into 24 bits.
    const Case cases[] = {
        {"grey1", PixelFormat::pf8bit},
        {"grey2", PixelFormat::pf8bit},
        {"grey4", PixelFormat::pf8bit},
        {"grey8", PixelFormat::pf8bit},
        {"grey16", PixelFormat::pf8bit},
        {"grey2-interlaced", PixelFormat::pf8bit},
        {"grey-trns", PixelFormat::pf24bit},
        {"grey-alpha8", PixelFormat::pf24bit},
        {"grey-alpha16", PixelFormat::pf24bit},
        {"rgb8", PixelFormat::pf24bit},
        {"rgb16", PixelFormat::pf24bit},
        {"rgb8-interlaced", PixelFormat::pf24bit},
        {"rgb-trns", PixelFormat::pf24bit},
        {"palette1", PixelFormat::pf8bit},
        {"palette2", PixelFormat::pf8bit},
        {"palette4", PixelFormat::pf8bit},
        {"palette8", PixelFormat::pf8bit},
        {"palette4-interlaced", PixelFormat::pf8bit},
        {"palette-trns", PixelFormat::pf24bit},
        {"palette-alpha", PixelFormat::pf24bit},
        {"rgba8", PixelFormat::pf24bit},
        {"rgba16", PixelFormat::pf24bit},
        {"rgba8-interlaced", PixelFormat::pf24bit},
        {"rgba16-interlaced", PixelFormat::pf24bit},
    };
    for (const auto &[name, format] : cases) {
        SCOPED_TRACE(name);
        const codecs::Decoded decoded
            = codecs::decodePng(fixture(std::string("png/") + name + ".png"));
        EXPECT_TRUE(
            decodedAs(decoded, format, reference(std::string("png/") + name + ".expected.ppm")));
        // Asked for the screen's 32 bits, true colour arrives so with the same pixels.
        const codecs::Decoded wide
            = codecs::decodePng(fixture(std::string("png/") + name + ".png"), PixelFormat::pf32bit);
        EXPECT_EQ(wide.image.GetPixelFormat(),
            format == PixelFormat::pf24bit ? PixelFormat::pf32bit : format);
        EXPECT_TRUE(
            samePixels(wide.image, reference(std::string("png/") + name + ".expected.ppm")));
        if (wide.image.GetPixelFormat() == PixelFormat::pf32bit) {
            EXPECT_EQ(wide.image.ScanLine(0)[3], 0);
        }
    }
}

TEST(PngReader, RefusesBadFilesWithTheirReason)
{
    const std::vector<std::uint8_t> good = fixture("png/rgb8.png");
    std::vector<std::uint8_t> badCrc = headerOnly(13, 11, 8, 2);
    badCrc[29] ^= 1;
    std::vector<std::uint8_t> notHeader = headerOnly(13, 11, 8, 2);
    notHeader[12] = 'X';
    const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
        {{}, "not a PNG"},
        {{'G', 'I', 'F', '8', '9', 'a', 0, 0}, "not a PNG"},
        {std::vector<std::uint8_t>(good.begin(), good.begin() + 20), "bad header"},
        {notHeader, "bad header"},
        {headerOnly(0, 11, 8, 2), "bad size"},
        {headerOnly(13, 0, 8, 2), "bad size"},
        // Far beyond what a bitmap may hold: refused from the header, before libpng allocates.
        {headerOnly(100000, 100000, 8, 6), "bad size"},
        {headerOnly(0x7FFFFFFF, 0x7FFFFFFF, 1, 0), "bad size"},
        {headerOnly(13, 11, 3, 2), "bad data"}, // no such depth
        {badCrc, "bad data"},
        {headerOnly(13, 11, 8, 2), "truncated"}, // no image data follows
        {std::vector<std::uint8_t>(
             good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
            "truncated"},
    };
    for (const auto &[file, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodePng(file), failure));
    }
}

// Tiny files whose rows are huge once the real pixel counts (channels x depth, and the alpha a
// tRNS adds): refused before libpng allocates a row. Run where the address space may grow by
// 512 MB only, so a reader that did allocate them fails there instead of taking gigabytes.
TEST(PngReader, HugeRowsAreRefusedBeforeLibpngAllocatesThem)
{
    for (const char *name :
        {"huge-row-rgb8.png", "huge-row-rgba16.png", "huge-row-grey-trns.png"}) {
        const std::vector<std::uint8_t> file = fixture(std::string("png/") + name);
        for (PixelFormat trueColour : {PixelFormat::pf24bit, PixelFormat::pf32bit}) {
            SCOPED_TRACE(testing::Message() << name << " as " << BitsPerPixel(trueColour));
            const std::string failure = test_support::inAddressLimitedChild(
                std::uint64_t {512} << 20, [&file, trueColour] {
                    return std::string(codecs::decodePng(file, trueColour).failure);
                });
            EXPECT_EQ(failure, "bad size");
        }
    }
}

TEST(PngReader, TheGraphicClassRaisesForABadFile)
{
    TPNGGraphic graphic;
    EXPECT_THROW(graphic.LoadFromBytes(headerOnly(13, 11, 8, 2)), EInvalidGraphic);
    graphic.LoadFromBytes(fixture("png/rgb8.png"));
    EXPECT_EQ(graphic.Width(), 13);
    EXPECT_EQ(graphic.Height(), 11);
}

TEST(PngReader, AFolderNamedLikeAPngIsNotLoaded)
{
    const TemporaryFolder folder;
    std::filesystem::create_directory(folder / "picture.png");
    EXPECT_THROW(codecs::StandardFormats().LoadFromFile(folder / "picture.png"), EFOpenError);
}

TEST(PngReader, SurvivesMutations)
{
    for (const char *name :
        {"png/palette4-interlaced.png", "png/rgba16.png", "png/grey-trns.png"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(name),
            [](std::span<const std::uint8_t> file) { return codecs::decodePng(file); },
            {.headerSize = pngHeaderSize});
    }
}
