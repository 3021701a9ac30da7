// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/BitmapListEx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

std::unique_ptr<TBitmap> image(int width)
{
    return std::make_unique<TBitmap>(width, 1);
}

} // namespace

TEST(BitmapList, AddsAtTheEndAndReturnsTheIndex)
{
    tBitmapList list;
    EXPECT_EQ(list.AddBitmap(image(1)), 0);
    EXPECT_EQ(list.AddBitmap(image(2)), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetBitmap(1).Width(), 2);
}

TEST(BitmapList, RemoveShiftsLaterEntriesAndReportsTheFormerIndex)
{
    tBitmapList list;
    for (int width : {1, 2, 3})
        list.AddBitmap(image(width));
    EXPECT_EQ(list.Remove(&list.GetBitmap(1)), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetBitmap(1).Width(), 3);
    const TBitmap stranger(5, 5);
    EXPECT_EQ(list.Remove(&stranger), -1);
    EXPECT_EQ(list.Count(), 2);
}

TEST(BitmapList, IndexOutsideTheListIsARangeError)
{
    tBitmapList list;
    list.AddBitmap(image(1));
    for (int index : {-1, 1, 7}) {
        try {
            list.GetBitmap(index);
            ADD_FAILURE() << index;
        } catch (const EListError &error) {
            EXPECT_EQ(std::string(error.what()),
                "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
}

TEST(BitmapList, ClearDestroysEveryBitmap)
{
    // Counts the destructions of the bitmaps the list was given.
    struct Counted : TBitmap {
        explicit Counted(int &destroyed)
            : TBitmap(1, 1)
            , m_destroyed(destroyed)
        { }
        ~Counted() override { ++m_destroyed; }
        int &m_destroyed;
    };
    int destroyed = 0;
    tBitmapList list;
    for (int i = 0; i < 4; ++i)
        list.AddBitmap(std::make_unique<Counted>(destroyed));
    const TBitmap shared = list.GetBitmap(0);
    ASSERT_EQ(destroyed, 0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(destroyed, 4);
    // A copy taken before, as the view holds one, keeps its pixels.
    EXPECT_EQ(shared.Width(), 1);
    EXPECT_EQ(shared.Pixel(0, 0), 0xFFFFFFu);
}

namespace {

// A 32-bit image with content of its own (a gradient keyed by seed, flat bands, a text-like
// speckle), the fourth byte varied too.
std::unique_ptr<TBitmap> Picture(int width, int height, unsigned seed)
{
    auto bitmap = std::make_unique<TBitmap>(width, height, PixelFormat::pf32bit);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t *pixel = row + x * 4;
            const bool speckle = ((x * 7 + y * 13 + static_cast<int>(seed)) % 11) == 0;
            pixel[0] = static_cast<std::uint8_t>(speckle ? 0 : x + static_cast<int>(seed));
            pixel[1] = static_cast<std::uint8_t>(y / 8 * 8);
            pixel[2] = static_cast<std::uint8_t>(seed * 40);
            pixel[3] = static_cast<std::uint8_t>(x % 3);
        }
    }
    return bitmap;
}

bool SamePixels(const TBitmap &a, const TBitmap &b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.RowBytes() != b.RowBytes())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<std::size_t>(a.RowBytes())))
            return false;
    return true;
}

long ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

} // namespace

TEST(BitmapList, EntriesFarFromTheShownOneArePackedAndComeBackBitExact)
{
    tBitmapList list;
    std::vector<TBitmap> originals;
    for (unsigned i = 0; i < 6; ++i) {
        auto bitmap = Picture(300, 200, i);
        originals.push_back(*bitmap);
        list.AddBitmap(std::move(bitmap));
    }
    list.SetShownIndex(2);
    list.Settle();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list.IsPacked(i), i < 1 || i > 3) << i;
    for (int i : {5, 0, 4}) {
        const TBitmap *object = &list.GetBitmap(i);
        EXPECT_TRUE(SamePixels(list.GetBitmap(i), originals[static_cast<std::size_t>(i)])) << i;
        EXPECT_EQ(&list.GetBitmap(i), object); // the entry stays the same object
    }
    // Only one entry far from the shown one is held unpacked for a borrower at a time.
    EXPECT_TRUE(list.IsPacked(5));
    EXPECT_FALSE(list.IsPacked(4));
}

TEST(BitmapList, UnpackingWhileOthersArePackedAndReplacedKeepsEveryImage)
{
    tBitmapList list;
    std::vector<TBitmap> expected;
    for (unsigned i = 0; i < 12; ++i) {
        auto bitmap = Picture(640, 480, i);
        expected.push_back(*bitmap);
        list.AddBitmap(std::move(bitmap));
    }
    list.SetShownIndex(11);
    list.Settle();
    // Replace half the entries, which queues their packing again, and at once unpack the others
    // on this thread and (as neighbours of a new shown entry) on the worker.
    for (int i = 0; i < 12; i += 2) {
        TBitmap replacement = *Picture(320 + i, 240, 100 + static_cast<unsigned>(i));
        list.GetBitmap(i).Assign(replacement);
        expected[static_cast<std::size_t>(i)] = replacement;
        list.SetShownIndex(i + 1);
        EXPECT_TRUE(SamePixels(list.GetBitmap(i + 1), expected[static_cast<std::size_t>(i + 1)]));
    }
    list.SetShownIndex(11);
    list.Settle();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(list.IsPacked(i)) << i;
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(SamePixels(list.GetBitmap(i), expected[static_cast<std::size_t>(i)])) << i;
}

TEST(BitmapList, PackingGivesTheMemoryBackToTheSystem)
{
    const long before = ResidentBytes();
    tBitmapList list;
    for (unsigned i = 0; i < 12; ++i)
        list.AddBitmap(Picture(2000, 1500, i)); // 12 MB each, every page written
    list.SetShownIndex(11);
    list.Settle();
    const long raw = 12L * 2000 * 1500 * 4;
    EXPECT_LT(list.HeldBytes(), raw / 4);
#if !defined(__SANITIZE_ADDRESS__)
    // Ten of the twelve are packed: their pixels must have left the process, not just the list.
    // The address sanitizer keeps freed memory in quarantine, so only a plain build can tell.
    EXPECT_LT(ResidentBytes() - before, raw / 2);
#else
    static_cast<void>(before);
#endif
}

TEST(BitmapList, ThumbnailsAreKeptPerSizeUntilTheEntryChanges)
{
    tBitmapList list;
    list.AddBitmap(Picture(200, 100, 1));
    list.AddBitmap(Picture(200, 100, 2));
    list.AddBitmap(Picture(200, 100, 3));
    static int made = 0;
    const ThumbnailMaker maker = [](const TBitmap &bitmap, int size) {
        ++made;
        return TBitmap(size, size * bitmap.Height() / bitmap.Width(), PixelFormat::pf24bit);
    };
    EXPECT_EQ(list.Thumbnail(0, 40, maker).Width(), 40);
    EXPECT_EQ(list.Thumbnail(0, 40, maker).Height(), 20);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(list.Thumbnail(0, 60, maker).Width(), 60);
    EXPECT_EQ(made, 2);
    list.GetBitmap(0).Assign(*Picture(100, 100, 9));
    EXPECT_EQ(list.Thumbnail(0, 60, maker).Height(), 60);
    EXPECT_EQ(made, 3);
    // Entries packed after a thumbnail was asked for get one of that size as they are packed.
    list.SetShownIndex(0);
    list.Settle();
    ASSERT_TRUE(list.IsPacked(2));
    const int before = made;
    EXPECT_EQ(list.Thumbnail(2, 60, maker).Width(), 60);
    EXPECT_EQ(made, before);
    EXPECT_TRUE(list.IsPacked(2));
}
