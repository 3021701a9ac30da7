#include "components/BitmapListEx.h"

#include <gtest/gtest.h>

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
