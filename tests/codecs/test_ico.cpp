// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/ico.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace codectest;

namespace {

// Directory entries start at 6 and take 16 bytes: size at +8, offset at +12.
constexpr std::size_t Entry0 = 6, Entry1 = 22;

} // namespace

TEST(IcoReader, TakesTheLargestImageAsOtherToolsDecodeIt)
{
    // Each file has two images; the reference is the one expected to be taken.
    const std::pair<const char *, int> cases[] = {
        {"two-sizes-32bit", 0},      // 16 x 16 and 24 x 24, 32 bits with opaque alpha
        {"alpha-32bit", 1},          // the 24 x 24 one has transparent and half-transparent columns
        {"mask-8bit", 0},            // 8 bits with an AND mask: masked pixels come out white
        {"same-size-4-and-8bit", 0}, // two of 24 x 24: the deeper one wins
    };
    for (const auto &[name, tolerance] : cases) {
        SCOPED_TRACE(name);
        const codecs::Decoded decoded
            = codecs::decodeIco(fixture(std::string("ico/") + name + ".ico"));
        ASSERT_EQ(decoded.failure, "");
        EXPECT_TRUE(
            samePixels(decoded.image, reference(std::string("ico/") + name + ".ppm"), tolerance));
    }
}

TEST(IcoReader, ChoosesByTheImagesNotTheDirectoryOrder)
{
    const Bytes file = fixture("ico/two-sizes-32bit.ico");
    // The larger image listed first.
    const Bytes swapped = patched(file, [](Bytes &b) {
        std::swap_ranges(b.begin() + Entry0, b.begin() + Entry1, b.begin() + Entry1);
    });
    EXPECT_TRUE(samePixels(codecs::decodeIco(swapped).image, reference("ico/two-sizes-32bit.ppm")));
    // An entry whose data lies past the end is passed over for the one that can be read.
    const Bytes brokenLarge = patched(file, [](Bytes &b) { putLe(b, Entry1 + 12, 100000, 4); });
    EXPECT_TRUE(samePixels(
        codecs::decodeIco(brokenLarge).image, reference("ico/two-sizes-32bit-16x16.ppm")));
    // A cursor has the same layout.
    const Bytes cursor = patched(file, 2, {2});
    EXPECT_TRUE(samePixels(codecs::decodeIco(cursor).image, reference("ico/two-sizes-32bit.ppm")));
}

TEST(IcoReader, RefusesBadFilesForTheRightReason)
{
    const Bytes file = fixture("ico/two-sizes-32bit.ico");
    const std::size_t large = readLe(file, Entry1 + 12, 4); // the 24 x 24 image's header
    const Refusal cases[] = {
        {"cut in the header", cut(file, 4), "truncated header"},
        {"cut in the directory", cut(file, 30), "truncated directory"},
        {"not an icon", patched(file, 2, {3}), "bad signature"},
        {"no images", patched(file, 4, {0}), "no usable image"},
        {"every entry past the end",
            patched(file,
                [](Bytes &b) {
                    putLe(b, Entry0 + 12, 100000, 4), putLe(b, Entry1 + 12, 100000, 4);
                }),
            "no usable image"},
        {"entry larger than the file",
            patched(file,
                [](Bytes &b) {
                    putLe(b, Entry0 + 8, 0xFFFFFFF0, 4), putLe(b, Entry1 + 8, 0xFFFFFFF0, 4);
                }),
            "no usable image"},
        {"100000 x 100000 image",
            patched(file,
                [large](
                    Bytes &b) { putLe(b, large + 4, 100000, 4), putLe(b, large + 8, 200000, 4); }),
            "bad size"},
        {"image pixels cut short", patched(file, [](Bytes &b) { putLe(b, Entry1 + 8, 100, 4); }),
            "truncated pixel data"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(refusedWith(codecs::decodeIco(c.file), c.failure));
    }
}

TEST(IcoReader, RefusesWhatFuzzingFound)
{
    // A PNG entry claiming 4281390632 x 4282636078 pixels: measuring its area overflowed.
    const codecs::Decoded decoded = codecs::decodeIco(fixture("ico/fuzz-png-entry-4g-wide.ico"));
    EXPECT_TRUE(decoded.image.Empty());
    EXPECT_FALSE(decoded.failure.empty());
}

TEST(IcoReader, IconGraphicThrowsForBadBytes)
{
    TIcon icon;
    icon.LoadFromBytes(fixture("ico/mask-8bit.ico"));
    EXPECT_EQ(icon.Width(), 24);
    EXPECT_THROW(icon.LoadFromBytes(Bytes {0, 0, 1, 0}), EInvalidGraphic);
}

TEST(IcoReader, SurvivesMutations)
{
    for (const char *name :
        {"two-sizes-32bit", "alpha-32bit", "mask-8bit", "same-size-4-and-8bit"}) {
        SCOPED_TRACE(name);
        mutationSweep(fixture(std::string("ico/") + name + ".ico"),
            [](std::span<const std::uint8_t> bytes) { return codecs::decodeIco(bytes); });
    }
}
