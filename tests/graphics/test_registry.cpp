/*
 * Checks the picture-format registry: listing registered extensions as a file mask, looking them
 * up regardless of case, deciding from a path's extension whether it names a picture, and refusing
 * an unregistered extension on load.
 */
#include "graphics/Errors.h"
#include "graphics/FormatRegistry.h"
#include "graphics/TBitmap.h"

#include <gtest/gtest.h>

using graphics::FormatRegistry;

namespace {

// Builds a loader that ignores the bytes and path it is given and returns a width × 1 bitmap; the
// width only tells registrations apart.
graphics::GraphicLoader named(int width)
{
    return [width](std::span<const std::uint8_t>, const std::filesystem::path &) {
        return std::unique_ptr<TGraphic>(std::make_unique<TBitmap>(width, 1));
    };
}

} // namespace

TEST(Registry, MaskListsNewestFirstWithRepeats)
{
    FormatRegistry r;
    r.Register("bmp", "Bitmaps", "TBitmap", named(1));
    r.Register("jpg", "JPEG", "TJPEGImage", named(2));
    r.Register("BMP", "Windows bitmaps", "TBitmap", named(3));
    EXPECT_EQ(r.GraphicFileMask(), "*.bmp;*.jpg;*.bmp");
    // Lookup ignores case, and for an extension registered twice it finds the later registration.
    EXPECT_EQ(r.Find("Bmp")->description, "Windows bitmaps");
    EXPECT_EQ(r.Find("gif"), nullptr);
}

TEST(Registry, IsGraphicFileMatchesLeadingPartsOfExtensions)
{
    FormatRegistry r;
    r.Register("jpg", "JPEG", "TJPEGImage", named(2));
    r.Register("tiff", "TIFF", "TTIFFGraphic", named(2));
    // A leading part of a registered extension matches ("jp", "tif") but a trailing part does not,
    // and a dot in a directory name is not an extension.
    const std::pair<const char *, bool> cases[] = {
        {"/a/b.jpg", true},
        {"/a/b.JPG", true},
        {"/a/b.jp", true},
        {"/a/b.tif", true},
        {"/a/b.pg", false},
        {"/a/b", false},
        {"/a.jpg/b", false},
        {"/a/b.txt", false},
    };
    for (const auto &[name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(graphics::IsGraphicFile(r, name), expected);
    }
}

TEST(Registry, UnknownExtensionIsRefusedByName)
{
    FormatRegistry r;
    try {
        r.LoadFromFile("/nowhere/picture.xyz");
        FAIL();
    } catch (const EInvalidGraphic &error) {
        EXPECT_STREQ(error.what(), "Unknown picture file extension (.xyz)");
    }
}
