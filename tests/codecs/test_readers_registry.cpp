/*
 * Loads fixtures through codecs::StandardFormats and checks that each file comes back as the
 * expected reader class, that one Targa image has the right pixels, and which exceptions a folder
 * and a damaged file raise. The two error tests each make a private folder with mkdtemp and remove
 * it at the end.
 */
#include "codecs/Formats.h"
#include "codecs/targa.h"
#include "graphics/Errors.h"
#include "readers_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

// FIXTURE_DIR is the macro that names the fixture root.
std::filesystem::path fixturePath(const char *name)
{
    return std::filesystem::path(FIXTURE_DIR) / name;
}

} // namespace

TEST(ReadersThroughRegistry, EachExtensionLoadsWithItsReaderClass)
{
    // BMP and ICO files load as TBitmap and TIcon rather than as separate codec classes.
    const std::pair<const char *, const char *> cases[] = {
        {"targa/rgb24.tga", "TTargaGraphic"},
        {"pcx/rgb24.pcx", "TPCXGraphic"},
        {"netpbm/grey-p5.pgm", "TPPMGraphic"},
        {"netpbm/rgb-p6.ppm", "TPPMGraphic"},
        {"bmp/rgb24.bmp", "TBitmap"},
        {"ico/mask-8bit.ico", "TIcon"},
    };
    for (const auto &[name, className] : cases) {
        SCOPED_TRACE(name);
        const std::unique_ptr<TGraphic> graphic
            = codecs::StandardFormats().LoadFromFile(fixturePath(name));
        ASSERT_NE(graphic, nullptr);
        EXPECT_EQ(graphic->ClassName(), className);
        EXPECT_FALSE(graphic->Empty());
    }
    const auto targa = codecs::StandardFormats().LoadFromFile(fixturePath("targa/rgb24.tga"));
    // The registry must hand back a real TTargaGraphic, whose AsBitmap result is then compared
    // with the reference pixels.
    ASSERT_NE(dynamic_cast<const TTargaGraphic *>(targa.get()), nullptr);
    readers::expectPixels(*targa->AsBitmap(), readers::reference("targa/rgb24.ppm"));
}

TEST(ReadersThroughRegistry, FolderWithAnImageNameIsRefused)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "readers-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so pattern then holds the new folder's path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder(pattern);
    // A directory named like an image must raise EFOpenError before any reader sees it.
    std::filesystem::create_directory(folder / "x.bmp");
    EXPECT_THROW(codecs::StandardFormats().LoadFromFile(folder / "x.bmp"), EFOpenError);
    std::filesystem::remove_all(folder);
}

TEST(ReadersThroughRegistry, DamagedFileRaisesInvalidGraphic)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "readers-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder(pattern);
    // Three bytes are far shorter than a Targa header, so loading must raise EInvalidGraphic.
    std::ofstream(folder / "cut.tga", std::ios::binary).write("\0\0\2", 3);
    EXPECT_THROW(codecs::StandardFormats().LoadFromFile(folder / "cut.tga"), EInvalidGraphic);
    std::filesystem::remove_all(folder);
}
