// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/Formats.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"
#include "graphics/FormatRegistry.h"

#include <memory>
#include <set>
#include <string>

using namespace codectest;

namespace {

struct Row {
    const char *extension;
    const char *fixture;   // read under a name with the row's extension
    const char *className; // the class the newest registration of the extension reads with
    bool bitmap;           // the graphic is a bitmap itself (not drawn like a metafile or icon)
    bool byBytes;          // clipboard data of the format is recognised by its bytes alone
    const char *reference = nullptr; // the pixels, decoded by an independent tool
};

// One file for every readable extension.
const Row rows[] = {
    {"bmp", "bmp/rgb24.bmp", "TBitmap", true, true, "bmp/rgb24.ppm"},
    {"rle", "bmp/rle8.bmp", "TBitmap", true, true},
    {"dib", "bmp/pal4.bmp", "TBitmap", true, true},
    {"ico", "ico/mask-8bit.ico", "TIcon", false, false},
    {"wmf", "metafile/shapes.wmf", "TMetafile", false, true},
    {"emf", "metafile/shapes.emf", "TMetafile", false, true},
    {"gif", "gif/plain.gif", "TGIFImage", true, true, "gif/plain.expected.ppm"},
    {"png", "png/rgb8.png", "TPNGGraphic", true, true, "png/rgb8.expected.ppm"},
    {"jpg", "jpeg/colour.jpg", "TJPEGImage", true, true},
    {"jpeg", "jpeg/grey.jpg", "TJPEGImage", true, true},
    {"jpe", "jpeg/colour.jpg", "TJPEGImage", true, true},
    {"jfif", "jpeg/colour.jpg", "TJPEGImage", true, true},
    {"tga", "targa/rgb24.tga", "TTargaGraphic", true, false, "targa/rgb24.ppm"},
    {"win", "targa/pal8.tga", "TTargaGraphic", true, false},
    {"vst", "targa/grey8.tga", "TTargaGraphic", true, false},
    {"vda", "targa/argb32.tga", "TTargaGraphic", true, false},
    {"icb", "targa/rgb24-rle.tga", "TTargaGraphic", true, false},
    {"tif", "tiff/rgb-lzw.tif", "TTIFFGraphic", true, true, "tiff/rgb-lzw.expected.ppm"},
    {"tiff", "tiff/rgb-lzw.tif", "TTIFFGraphic", true, true},
    {"fax", "tiff/fax.fax", "TTIFFGraphic", true, true},
    {"eps", "eps/preview.eps", "TEPSGraphic", true, false, "tiff/rgb-lzw.expected.ppm"},
    {"pcx", "pcx/pal8.pcx", "TPCXGraphic", true, false, "pcx/pal8.ppm"},
    {"pcc", "pcx/bits1.pcx", "TPCXGraphic", true, false},
    {"scr", "pcx/packed4.pcx", "TPCXGraphic", true, false},
    {"rla", "rla/rgb.rla", "TRLAGraphic", true, false},
    {"rpf", "rla/grey.rla", "TRLAGraphic", true, false},
    {"sgi", "sgi/rgb-rle.sgi", "TSGIGraphic", true, false},
    {"rgb", "sgi/rgb-verbatim.sgi", "TSGIGraphic", true, false},
    {"rgba", "sgi/rgba-rle.sgi", "TSGIGraphic", true, false},
    {"bw", "sgi/grey-rle.sgi", "TSGIGraphic", true, false},
    {"psd", "psd/rgb-rle.psd", "TPSDGraphic", true, false},
    {"pdd", "psd/grey.psd", "TPSDGraphic", true, false},
    {"ppm", "netpbm/rgb-p6.ppm", "TPPMGraphic", true, false},
    {"pgm", "netpbm/grey-p5.pgm", "TPPMGraphic", true, false, "netpbm/grey-p5.ref.ppm"},
    {"pbm", "netpbm/bits-p4.pbm", "TPPMGraphic", true, false, "netpbm/bits-p4.ref.ppm"},
    {"cel", "autodesk/cel-5x4.cel", "TAutodeskGraphic", true, false},
    {"pic", "autodesk/cel-5x4.cel", "TAutodeskGraphic", true, false},
    {"pcd", "pcd/blocks.pcd.gz", "TPCDGraphic", true, false},
    {"cut", "cut/picture.cut", "TCUTGraphic", true, false},
    {"psp", "psp/v6-composite.psp", "TPSPGraphic", true, false},
};

} // namespace

TEST(FormatRegistry, TheMaskListsEveryExtensionNewestFirstWithRepeats)
{
    // The multi-format pack's registrations, newest first, then the JPEG, PNG and GIF packs' and
    // the platform's own, which the pack registered again.
    EXPECT_EQ(codecs::StandardFormats().GraphicFileMask(),
        "*.psp;*.cut;*.pcd;*.pic;*.cel;*.pbm;*.pgm;*.ppm;*.pdd;*.psd;*.bw;*.rgba;*.rgb;*.sgi;"
        "*.rpf;*.rla;*.scr;*.pcc;*.pcx;*.eps;*.fax;*.tiff;*.tif;*.icb;*.vda;*.vst;*.win;*.tga;"
        "*.jfif;*.jpe;*.jpeg;*.jpg;*.png;*.emf;*.wmf;*.ico;*.dib;*.rle;*.bmp;"
        "*.jpeg;*.jpg;*.png;*.gif;*.wmf;*.emf;*.ico;*.bmp");
}

TEST(FormatRegistry, TheNewestRegistrationOfAnExtensionReadsIt)
{
    const graphics::FormatRegistry &formats = codecs::StandardFormats();
    ASSERT_NE(formats.Find("BMP"), nullptr);
    EXPECT_EQ(formats.Find("BMP")->description, "Windows bitmaps");
    ASSERT_NE(formats.Find("Png"), nullptr);
    EXPECT_EQ(formats.Find("Png")->className, "TPNGGraphic"); // the earlier TPNGObject is shadowed
    EXPECT_EQ(formats.Find("xyz"), nullptr);
    EXPECT_EQ(formats.Find(""), nullptr);

    // Every extension in the registry has its row in the table below, and no row is extra.
    std::set<std::string> registered;
    for (const graphics::FileFormat &format : formats.Entries())
        registered.insert(format.extension);
    std::set<std::string> tabled;
    for (const Row &row : rows)
        tabled.insert(row.extension);
    EXPECT_EQ(registered, tabled);
}

TEST(FormatRegistry, EachExtensionLoadsItsFixtureWithItsReader)
{
    TemporaryFolder folder;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.extension);
        const Bytes bytes = fixture(row.fixture);
        const auto path = folder.put(std::string("picture.") + row.extension, bytes);
        const std::unique_ptr<TGraphic> graphic = codecs::StandardFormats().LoadFromFile(path);
        ASSERT_NE(graphic, nullptr);
        EXPECT_EQ(graphic->ClassName(), row.className);
        EXPECT_FALSE(graphic->Empty());
        EXPECT_EQ(graphic->AsBitmap() != nullptr, row.bitmap);
        if (row.reference) {
            ASSERT_NE(graphic->AsBitmap(), nullptr);
            EXPECT_TRUE(samePixels(*graphic->AsBitmap(), reference(row.reference)));
        }

        // Clipboard bytes come without a name: only the formats known by their signature are
        // taken, and with the same reader as the file.
        const std::unique_ptr<TGraphic> byBytes = codecs::DecodeBySignature(bytes);
        EXPECT_EQ(byBytes != nullptr, row.byBytes);
        if (byBytes) {
            EXPECT_EQ(byBytes->ClassName(), graphic->ClassName());
        }
    }
}

TEST(FormatRegistry, FoldersDamagedFilesAndUnknownExtensionsAreRefused)
{
    TemporaryFolder folder;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.extension);
        const auto named = folder.path() / (std::string("folder.") + row.extension);
        std::filesystem::create_directory(named);
        EXPECT_THROW(codecs::StandardFormats().LoadFromFile(named), EFOpenError);
        const auto damaged = folder.put(std::string("damaged.") + row.extension, Bytes(10, 0xFF));
        EXPECT_THROW(codecs::StandardFormats().LoadFromFile(damaged), EInvalidGraphic);
        const auto cut = folder.put(std::string("cut.") + row.extension, {0, 0, 2});
        EXPECT_THROW(codecs::StandardFormats().LoadFromFile(cut), EInvalidGraphic);
    }
    try {
        codecs::StandardFormats().LoadFromFile(folder.put("picture.xyz", {1, 2, 3}));
        FAIL() << "an unknown extension was read";
    } catch (const EInvalidGraphic &error) {
        EXPECT_STREQ(error.what(), "Unknown picture file extension (.xyz)");
    }
}

TEST(FormatRegistry, IsGraphicFileMatchesLeadingPartsOfExtensions)
{
    const std::pair<const char *, bool> cases[] = {
        {"/a/b.jpg", true},
        {"/a/b.JPG", true},
        {"/a/b.jp", true}, // the leading part of jpg
        {"/a/b.tif", true},
        {"/a/b.ng", false}, // inside png, but not after its dot
        {"/a/b", false},
        {"/a.jpg/b", false}, // a folder's extension is not the file's
        {"/a/b.txt", false},
    };
    for (const auto &[name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(graphics::IsGraphicFile(codecs::StandardFormats(), name), expected);
    }
}
