/*
 * Loads a fixture for each extension of several legacy readers through the standard format
 * registry and checks that each one loads through the expected graphic class. Each fixture is
 * written into a temporary folder under a name with that extension and loaded by path, so the
 * extension chooses the reader, and the result must have that class name, a bitmap and a non-empty
 * picture. A second pass gives every extension a directory named like an image, which must raise
 * EFOpenError, and ten 0xFF bytes, which must raise EInvalidGraphic.
 */
#include "codecs/Formats.h"
#include "graphics/Errors.h"
#include "legacy_support.h"

#include <memory>

using legacy::Bytes;

namespace {

// One extension, a fixture the reader accepts, and the name ClassName() must return; several
// extensions share a fixture and a class.
struct Reader {
    const char *extension;
    const char *fixture;
    const char *className;
};

// Every extension of these readers, each with a file it reads.
const Reader readers[] = {
    {"rla", "rla/rgb.rla", "TRLAGraphic"},
    {"rpf", "rla/rgb.rla", "TRLAGraphic"},
    {"sgi", "sgi/rgb-rle.sgi", "TSGIGraphic"},
    {"rgb", "sgi/rgb-verbatim.sgi", "TSGIGraphic"},
    {"rgba", "sgi/rgba-rle.sgi", "TSGIGraphic"},
    {"bw", "sgi/grey-rle.sgi", "TSGIGraphic"},
    {"psd", "psd/rgb-rle.psd", "TPSDGraphic"},
    {"pdd", "psd/grey.psd", "TPSDGraphic"},
    {"cel", "autodesk/cel-5x4.cel", "TAutodeskGraphic"},
    {"pic", "autodesk/cel-5x4.cel", "TAutodeskGraphic"},
    {"cut", "cut/picture.cut", "TCUTGraphic"},
    {"psp", "psp/v6-composite.psp", "TPSPGraphic"},
    {"pcd", "pcd/blocks.pcd.gz", "TPCDGraphic"},
};

} // namespace

TEST(LegacyRegistry, EachExtensionLoadsThroughItsReader)
{
    legacy::TemporaryFolder folder;
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.extension);
        const std::string fixture = reader.fixture;
        // Fixtures ending in .gz are unpacked with legacy::gunzip first, so the reader gets the
        // unpacked bytes.
        const Bytes bytes
            = fixture.ends_with(".gz") ? legacy::gunzip(fixture) : legacy::fixture(fixture);
        const auto path = folder.put(std::string("picture.") + reader.extension, bytes);
        const std::unique_ptr<TGraphic> graphic = codecs::StandardFormats().LoadFromFile(path);
        EXPECT_EQ(graphic->ClassName(), reader.className);
        ASSERT_NE(graphic->AsBitmap(), nullptr);
        EXPECT_FALSE(graphic->Empty());
    }
}

TEST(LegacyRegistry, FoldersAndDamagedFilesAreRefused)
{
    // A folder named like an image cannot be read; damaged bytes are an invalid graphic.
    legacy::TemporaryFolder folder;
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.extension);
        const auto named = folder.path() / (std::string("folder.") + reader.extension);
        // The directory is made before the load, so opening the path itself fails before any
        // reader sees bytes.
        std::filesystem::create_directory(named);
        EXPECT_THROW(codecs::StandardFormats().LoadFromFile(named), EFOpenError);
        const auto damaged
            = folder.put(std::string("damaged.") + reader.extension, Bytes(10, 0xFF));
        EXPECT_THROW(codecs::StandardFormats().LoadFromFile(damaged), EInvalidGraphic);
    }
}
