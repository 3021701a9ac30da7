// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/Formats.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"
#include "graphics/FormatRegistry.h"

#include <memory>
#include <set>
#include <string>

using namespace codectest;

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
    for (const ExtensionFixture &row : extensionFixtures)
        tabled.insert(row.extension);
    EXPECT_EQ(registered, tabled);
}

TEST(FormatRegistry, EachExtensionLoadsItsFixtureWithItsReader)
{
    TemporaryFolder folder;
    for (const ExtensionFixture &row : extensionFixtures) {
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
    for (const ExtensionFixture &row : extensionFixtures) {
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
