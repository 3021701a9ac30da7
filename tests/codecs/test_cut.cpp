// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/Formats.h"
#include "codecs/cut.h"
#include "codectest/CodecTest.h"

using namespace codectest;

namespace {

TBitmap load(const std::filesystem::path &path)
{
    TCUTGraphic graphic;
    graphic.LoadFromBytes(readFile(path), path);
    return graphic;
}

} // namespace

TEST(Cut, DecodesWithAndWithoutItsPaletteLikeImageMagick)
{
    const Bytes cut = fixture("cut/picture.cut");
    // 256 colours of six bits: the triples run over two block ends, where the rest is skipped.
    const auto coloured = codecs::decodeCut(cut, fixture("cut/picture.pal"));
    EXPECT_TRUE(decodedAs(coloured, PixelFormat::pf8bit, reference("cut/expected/picture.ppm")));

    const auto grey = codecs::decodeCut(cut, {});
    EXPECT_TRUE(decodedAs(grey, PixelFormat::pf8bit, reference("cut/expected/grey-levels.ppm")));
}

TEST(Cut, UnusablePalettesLeaveGreyLevels)
{
    const Bytes cut = fixture("cut/picture.cut");
    // The palette header: "AH" and four words, then at 12 the highest index and at 14, 16
    // and 18 the highest red, green and blue.
    const Bytes pal = fixture("cut/picture.pal");
    const Picture greyLevels = reference("cut/expected/grey-levels.ppm");
    const std::pair<Bytes, const char *> cases[] = {
        {patched(pal, 0, {'H', 'A'}), "not AH"},
        {Bytes(pal.begin(), pal.begin() + 30), "truncated header"},
        {Bytes(pal.begin(), pal.end() - 1), "truncated entries"},
        {patched(pal, 14, {0, 0}), "highest red of 0"},
        {patched(pal, 12, {0xFF, 0xFF}), "highest index of -1"},
    };
    for (const auto &[palette, what] : cases) {
        SCOPED_TRACE(what);
        const auto decoded = codecs::decodeCut(cut, palette);
        ASSERT_EQ(decoded.failure, "");
        EXPECT_TRUE(samePixels(decoded.image, greyLevels));
    }
}

TEST(Cut, IndexesPastAShortPaletteAreBlack)
{
    // Four entries (highest index 3); the picture's first pixel is index 20.
    const Bytes cut = fixture("cut/picture.cut");
    const auto decoded = codecs::decodeCut(cut, patched(fixture("cut/picture.pal"), 12, {3, 0}));
    ASSERT_EQ(decoded.failure, "");
    EXPECT_EQ(decoded.image.Pixel(0, 0), 0x000000u);
    EXPECT_EQ(decoded.image.ColorTable()[3], (ColorEntry {219, 146, 61, 0})); // (15, 36, 54) of 63
    EXPECT_EQ(decoded.image.ColorTable()[4], (ColorEntry {0, 0, 0, 0}));
}

TEST(Cut, RefusesBadFiles)
{
    // picture.cut: 7 × 4; the first line at 6: its count (9), a literal of 7 at 8, the end 0.
    const Bytes cut = fixture("cut/picture.cut");
    const std::pair<Bytes, std::string_view> cases[] = {
        {Bytes(cut.begin(), cut.begin() + 5), "truncated header"},
        {patched(cut, 0, {0, 0}), "bad size"},
        {Bytes(cut.begin(), cut.begin() + 10), "truncated lines"},
        {patched(cut, 2, {0xFF, 0xFF}), "truncated lines"}, // 65535 lines in 41 bytes
        {Bytes(cut.begin(), cut.end() - 1), "truncated line"},
        {patched(cut, 6, {0xFF, 0xFF}), "truncated line"},
        {patched(cut, 8, {0x08}), "bad run"},                // a literal of 8 in a line of 7
        {patched(cut, 8, {0x88}), "bad run"},                // a run of 8
        {patched(cut, 6, {5, 0}), "bad run"},                // the count cuts the literal short
        {patched(patched(cut, 8, {6}), 15, {0}), "bad run"}, // the line ends a pixel short
    };
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodeCut(bytes, {}), failure));
    }
}

TEST(Cut, FindsThePaletteBesideTheFileWhateverItsCase)
{
    const Picture coloured = reference("cut/expected/picture.ppm");
    const Picture greyLevels = reference("cut/expected/grey-levels.ppm");
    const Bytes cut = fixture("cut/picture.cut");
    const Bytes pal = fixture("cut/picture.pal");

    TemporaryFolder folder;
    const auto mixed = folder.put("Photo.CUT", cut);
    folder.put("PHOTO.pal", pal);
    EXPECT_TRUE(samePixels(load(mixed), coloured));
    // Through the registry too, which hands the reader the file's path.
    const auto graphic = codecs::StandardFormats().LoadFromFile(mixed);
    ASSERT_NE(graphic->AsBitmap(), nullptr);
    EXPECT_EQ(graphic->ClassName(), "TCUTGraphic");
    EXPECT_TRUE(samePixels(*graphic->AsBitmap(), coloured));

    // No palette, a damaged one, or a folder of that name: grey levels, not a refusal.
    const auto alone = folder.put("alone.cut", cut);
    EXPECT_TRUE(samePixels(load(alone), greyLevels));
    const auto damaged = folder.put("damaged.cut", cut);
    folder.put("damaged.pal", Bytes(pal.begin(), pal.begin() + 20));
    EXPECT_TRUE(samePixels(load(damaged), greyLevels));
    const auto shadowed = folder.put("shadowed.cut", cut);
    std::filesystem::create_directory(folder.path() / "shadowed.pal");
    EXPECT_TRUE(samePixels(load(shadowed), greyLevels));

    // Bytes without a file (the clipboard) have no palette either.
    TCUTGraphic unnamed;
    unnamed.LoadFromBytes(cut);
    EXPECT_TRUE(samePixels(unnamed, greyLevels));
}

TEST(Cut, MutatedFilesNeverCrash)
{
    const Bytes cut = fixture("cut/picture.cut");
    const Bytes pal = fixture("cut/picture.pal");
    mutationSweep(
        cut, [&](std::span<const std::uint8_t> bytes) { return codecs::decodeCut(bytes, pal); });
    mutationSweep(
        pal, [&](std::span<const std::uint8_t> bytes) { return codecs::decodeCut(cut, bytes); });
}
