// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"

using ParkList = FormFixture;

// Each case parks images of the given widths, shows one by its 1-based position and removes it.
// The view then shows the entry before the removed one, or the new first entry when the first was
// removed. For example, removing width 20 at position 2 of {10, 20, 30} leaves position 1 showing
// width 10.
TEST_F(ParkList, RemoveShowsTheEntryBeforeOrTheNewFirst)
{
    struct Case {
        const char *name;
        std::initializer_list<int> widths;
        int shown;
        int expectedPos;
        int expectedWidth;
        const char *panel0;
    };
    const Case cases[] = {
        {"middle of three", {10, 20, 30}, 2, 1, 10, "1 of 2"},
        {"first of three", {10, 20, 30}, 1, 1, 20, "1 of 2"},
        {"last of three", {10, 20, 30}, 3, 2, 20, "2 of 2"},
        {"the only one", {10}, 1, 0, 0, "0 of 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // `form` lives for the whole test, so the list is emptied here to keep one case's entries
        // out of the next.
        form->ParkedImages->Clear();
        ParkWidths(c.widths);
        form->ShowParkedImage(c.shown);
        form->Removeimage1->trigger();
        EXPECT_EQ(form->ParkedImages->Count(), static_cast<int>(c.widths.size()) - 1);
        EXPECT_EQ(form->CurrentPos, c.expectedPos);
        EXPECT_EQ(ShownWidth(), c.expectedWidth);
        EXPECT_EQ(Panel0(), c.panel0);
    }
    // The last case leaves the list empty, so the size panel reads zero.
    EXPECT_EQ(Panel1(), "  0 x 0 [0 x 0] pixels");
    form->Removeimage1->trigger(); // an empty list: nothing happens, nothing is asked
    EXPECT_TRUE(dialogs.shown.empty());
}

// The question comes only when there are entries. "&No" and Escape both keep the two entries and
// position 2, and only "&Yes" empties the list, the view and the position.
TEST_F(ParkList, ClearAsksAndOnlyYesClears)
{
    form->Clearparkedimages1->trigger(); // empty: no question
    EXPECT_TRUE(dialogs.shown.empty());
    ParkWidths({10, 20});
    dialogs.Press("&No");
    form->Clearparkedimages1->trigger();
    dialogs.PressEscape();
    form->Clearparkedimages1->trigger();
    EXPECT_EQ(form->ParkedImages->Count(), 2);
    EXPECT_EQ(form->CurrentPos, 2);
    EXPECT_EQ(ShownWidth(), 20);
    dialogs.Press("&Yes");
    form->Clearparkedimages1->trigger();
    // Three questions in all, one each for No, Escape and Yes.
    EXPECT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown.back().text, "Parked images will be lost. Continue?");
    EXPECT_EQ(form->ParkedImages->Count(), 0);
    EXPECT_EQ(form->CurrentPos, 0);
    EXPECT_TRUE(form->TntImage1->Picture.Bitmap().Empty());
    EXPECT_EQ(Panel0(), "0 of 0");
}

// The queued handler runs inside the message box's own event loop, so the image parked there
// arrives after the question opened. The expected count of 0 shows that this later entry goes as
// well.
TEST_F(ParkList, ImagesParkedWhileTheQuestionIsOpenAreClearedToo)
{
    ParkWidths({10});
    dialogs.Queue([this](QDialog &dialog) {
        form->ParkAndShow(Solid(5, 5)); // a capture during the box's own event loop
        auto &box = dynamic_cast<QMessageBox &>(dialog);
        box.defaultButton()->click();
        return box.result();
    });
    form->Clearparkedimages1->trigger();
    EXPECT_EQ(form->ParkedImages->Count(), 0);
}

TEST_F(ParkList, EditCycleOfTheViewsOwnCopy)
{
    form->TntImage1->resize(401, 300);
    ParkWidths({40});
    // Returns the address rather than a copy, so later steps can check that edits leave the same
    // parked object in place.
    const auto parked = [this] { return &form->ParkedImages->GetBitmap(0); };

    // Rotate, then reload: the unrotated entry comes back.
    form->Rotateimageright1->trigger();
    // A right turn swaps the shown 40 x 10 to 10 x 40 while the parked entry stays 40 wide.
    EXPECT_EQ(ShownWidth(), 10);
    EXPECT_EQ(parked()->Width(), 40);
    EXPECT_EQ(Panel1(), "  10 x 40 [10 x 40] pixels");
    form->Reloadimage1->trigger();
    EXPECT_EQ(ShownWidth(), 40);
    EXPECT_EQ(Panel1(), "  40 x 10 [40 x 10] pixels");

    // Rotate, replace, reload: the entry now holds the turned image, still the same object.
    const TBitmap *entry = parked();
    form->Rotateimageleft1->trigger();
    form->Replacestowboximage1->trigger();
    // Replace writes the turned image into the existing entry object instead of swapping in a new
    // one.
    EXPECT_EQ(parked(), entry);
    EXPECT_EQ(parked()->Width(), 10);
    form->Reloadimage1->trigger();
    EXPECT_EQ(ShownWidth(), 10);

    // Rotate, then park: the turned copy is the new last entry; the one before is unchanged.
    form->Rotateimageright1->trigger();
    form->Parkthisimage1->trigger();
    EXPECT_EQ(form->ParkedImages->Count(), 2);
    EXPECT_EQ(form->CurrentPos, 2);
    EXPECT_EQ(form->ParkedImages->GetBitmap(1).Width(), 40);
    EXPECT_EQ(form->ParkedImages->GetBitmap(0).Width(), 10);
    EXPECT_EQ(Panel0(), "2 of 2");
}

// With nothing shown, each command leaves the list and view empty and opens no box.
TEST_F(ParkList, CommandsOnAnEmptyViewDoNothing)
{
    form->Parkthisimage1->trigger();
    form->Reloadimage1->trigger();
    form->Replacestowboximage1->trigger();
    form->Rotateimageright1->trigger();
    form->Resize1->trigger();
    EXPECT_EQ(form->ParkedImages->Count(), 0);
    EXPECT_TRUE(form->TntImage1->Picture.Bitmap().Empty());
    EXPECT_TRUE(dialogs.shown.empty());
}

// A 1000 x 500 image in a 401 x 300 view is bound by width. The scale is 401/1000 = 0.401, so the
// height is 500 × 0.401 = 200.5, which becomes 200. The result is 24-bit and keeps its colour, and
// the parked original stays 1000 wide.
TEST_F(ParkList, ResizeShrinksToTheDisplayedSizeAsTwentyFourBits)
{
    form->show();
    form->TntImage1->resize(401, 300);
    form->ParkAndShow(Solid(1000, 500, 0x102030));
    form->Resize1->trigger();
    const TBitmap &shown = form->TntImage1->Picture.Bitmap();
    EXPECT_EQ(shown.Width(), 401);
    EXPECT_EQ(shown.Height(), 200);
    EXPECT_EQ(shown.GetPixelFormat(), PixelFormat::pf24bit);
    EXPECT_EQ(shown.Pixel(200, 100), 0x102030u);
    EXPECT_EQ(Panel1(), "  401 x 200 [401 x 200] pixels");
    EXPECT_EQ(form->ParkedImages->GetBitmap(0).Width(), 1000);

    // A 30 x 20 image already fits, so it keeps its width but is still converted to 24 bits.
    form->ParkAndShow(Solid(30, 20, 0x405060));
    form->Resize1->trigger();
    EXPECT_EQ(form->TntImage1->Picture.Bitmap().GetPixelFormat(), PixelFormat::pf24bit);
    EXPECT_EQ(form->TntImage1->Picture.Bitmap().Pixel(29, 19), 0x405060u);
    EXPECT_EQ(ShownWidth(), 30);
}

TEST_F(ParkList, ATurnWithoutMemoryReportsItReplaceKeepsTheParkedImageAndReloadRestores)
{
    // One bit a pixel fits easily; as the 32 bits a turn needs it would pass the bitmap limit.
    auto huge = std::make_unique<TBitmap>(24000, 24000, PixelFormat::pf1bit);
    // Kept so the parked entry can be checked to be the very object handed in. 24000 × 24000 is
    // 576,000,000 pixels, or 2,304,000,000 bytes at 4 bytes a pixel.
    const TBitmap *parked = huge.get();
    form->ParkAndShow(std::move(huge));
    form->Rotateimageright1->trigger();
    // The failed turn shows exactly one critical box, empties the view and leaves the parked
    // object untouched.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs.shown[0].text, "Image too large (24000 x 24000 pixels)");
    EXPECT_TRUE(form->TntImage1->Picture.Bitmap().Empty());
    EXPECT_EQ(Panel1(), "  0 x 0 [0 x 0] pixels");
    EXPECT_EQ(&form->ParkedImages->GetBitmap(0), parked);
    EXPECT_EQ(parked->Width(), 24000);
    EXPECT_EQ(parked->GetPixelFormat(), PixelFormat::pf1bit);
    form->Replacestowboximage1->trigger(); // the empty view must not overwrite the parked image
    EXPECT_EQ(parked->Width(), 24000);
    EXPECT_EQ(parked->Height(), 24000);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    // Reload brings back the full image from the parked entry.
    form->Reloadimage1->trigger();
    EXPECT_EQ(ShownWidth(), 24000);
}
