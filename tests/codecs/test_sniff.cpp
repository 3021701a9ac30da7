// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/Formats.h"
#include "codecs/bmp.h"
#include "codecs/metafile/metafile.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>

#include <string>

using namespace codectest;

// Each fixture must be picked up by the reader named in its pair, judged only by the class of the
// graphic returned. Its pixels must then match a reference image.
TEST(DecodeBySignature, ChoosesTheReaderByTheBytesAlone)
{
    const std::pair<const char *, const char *> cases[] = {
        {"png/rgba8.png", "TPNGGraphic"},
        {"jpeg/colour.jpg", "TJPEGImage"},
        {"jpeg/grey.jpg", "TJPEGImage"},
        {"tiff/rgb-lzw.tif", "TTIFFGraphic"},
        {"tiff/rgb-zip-bigendian.tif", "TTIFFGraphic"},
        {"tiff/fax.fax", "TTIFFGraphic"},
        {"gif/offset.gif", "TGIFImage"},
    };
    // SCOPED_TRACE labels any failure with the fixture name, since every case runs in the same
    // test.
    for (const auto &[name, className] : cases) {
        SCOPED_TRACE(name);
        const std::unique_ptr<TGraphic> graphic = codecs::DecodeBySignature(fixture(name));
        ASSERT_NE(graphic, nullptr);
        EXPECT_EQ(graphic->ClassName(), className);
        // ASSERT returns from the whole test, so a null bitmap skips the remaining cases rather
        // than dereferencing it below.
        ASSERT_NE(graphic->AsBitmap(), nullptr);
        // The reference name swaps the extension found by rfind, so "png/rgba8.png" becomes
        // "png/rgba8.expected.ppm".
        const std::string expected
            = std::string(name).substr(0, std::string(name).rfind('.')) + ".expected.ppm";
        EXPECT_TRUE(samePixels(*graphic->AsBitmap(), reference(expected)));
    }
}

TEST(DecodeBySignature, GivesNothingForBytesNoReaderTakes)
{
    // Halving a real PNG keeps its signature but loses its data, so it has to be turned away while
    // decoding rather than while sniffing.
    std::vector<std::uint8_t> cutPng = fixture("png/rgb8.png");
    cutPng.resize(cutPng.size() / 2);
    // Each entry either matches no signature or starts with a JPEG, little-endian TIFF, GIF87a,
    // BMP or placeable-metafile signature followed by almost nothing, so the chosen reader has
    // nothing to decode and the result must be null.
    const std::vector<std::uint8_t> cases[] = {
        {}, {'h', 'e', 'l', 'l', 'o'}, {'<', 's', 'v', 'g', '>'}, cutPng,
        {0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, {'I', 'I', 42, 0, 8, 0, 0, 0},
        {'G', 'I', 'F', '8', '7', 'a', 0, 0}, {'B', 'M', 0, 0, 0, 0},
        {0xD7, 0xCD, 0xC6, 0x9A, 0, 0}, // a placeable metafile's key and nothing else
    };
    for (const auto &bytes : cases)
        EXPECT_EQ(codecs::DecodeBySignature(bytes), nullptr);
}

// The file size 58 is 14 header bytes, 40 info bytes and a 4-byte row (3 pixel bytes plus 1 of
// padding). The pixel data starts at 14 + 40 = 54.
TEST(DecodeBySignature, BitmapFilesGoToTheBmpReader)
{
    // A 1 × 1 24-bit BMP: file header, BITMAPINFOHEADER, one blue pixel and its row padding.
    const std::vector<std::uint8_t> bmp = {
        'B',
        'M',
        58,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        54,
        0,
        0,
        0,
        40,
        0,
        0,
        0,
        1,
        0,
        0,
        0,
        1,
        0,
        0,
        0,
        1,
        0,
        24,
        0,
        0,
        0,
        0,
        0,
        4,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        255,
        0,
        0,
        0,
    };
    const std::unique_ptr<TGraphic> graphic = codecs::DecodeBySignature(bmp);
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->ClassName(), "TBitmap");
    // The pixel is stored as the bytes 255, 0, 0 in B, G, R order, and it reads back as 0x0000FF,
    // so the blue byte lands lowest.
    EXPECT_EQ(graphic->AsBitmap()->Pixel(0, 0), 0x0000FFu);
}

TEST(DecodeBySignature, MetafilesGoToTheMetafileReader)
{
    for (const char *name : {"metafile/shapes.wmf", "metafile/shapes.emf"}) {
        SCOPED_TRACE(name);
        const std::unique_ptr<TGraphic> graphic = codecs::DecodeBySignature(fixture(name));
        ASSERT_NE(graphic, nullptr);
        EXPECT_EQ(graphic->ClassName(), "TMetafile");
        // Metafiles are not compared by pixels. A positive width only shows that the header was
        // read.
        EXPECT_GT(graphic->Width(), 0);
    }
}

TEST(DecodeBySignature, TheLibrariesPrintNothing)
{
    // Damaged files make libpng, libjpeg, libtiff and giflib complain; none of it may reach the
    // terminal.
    std::vector<std::vector<std::uint8_t>> damaged;
    for (const char *name :
        {"png/rgb8.png", "jpeg/progressive.jpg", "tiff/rgb-lzw.tif", "gif/plain.gif"}) {
        std::vector<std::uint8_t> file = fixture(name);
        // From a third of the way in, every seventh byte is inverted. A 300-byte file gets bytes
        // 100, 107 and so on up to 296 flipped.
        for (std::size_t i = file.size() / 3; i < file.size(); i += 7)
            file[i] = static_cast<std::uint8_t>(~file[i]);
        damaged.push_back(file);
        // The second copy is the already damaged file cut to two thirds, so a 300-byte file keeps
        // 200 bytes.
        file.resize(file.size() * 2 / 3);
        damaged.push_back(file);
    }
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The results are thrown away. Only what reaches stdout or stderr while decoding is checked.
    for (const auto &file : damaged)
        codecs::DecodeBySignature(file);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}
