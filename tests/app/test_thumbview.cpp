// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTest>

namespace {

// Fixture that shows the form before each test and adds two helpers: one grabs the grid's pixels
// and one clicks a grid cell.
class ThumbView : public FormFixture
{
protected:
    ThumbView()
    {
        // The form is shown and its events are processed so that the grid's widths are settled
        // before any test reads them.
        form->show();
        QCoreApplication::processEvents();
    }

    // Grabs the grid's viewport as it is painted now, so tests can check thumbnail pixels by
    // position.
    QImage Grid() { return form->ThumbGrid1->viewport()->grab().toImage(); }

    void ClickCell(int col, int row)
    {
        // Clicks the middle of the cell's rectangle, so the click lands inside the cell whatever
        // its size.
        const TRect cell = form->ThumbGrid1->CellRect(col, row);
        QTest::mouseClick(form->ThumbGrid1->viewport(), Qt::LeftButton, Qt::NoModifier,
            QPoint((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2));
    }
};

} // namespace

TEST_F(ThumbView, RowsFollowTheCountAndCellsTheWidth)
{
    // HUMBS1 shows the grid when it is hidden.
    form->HUMBS1->trigger();
    ASSERT_TRUE(form->ThumbGrid1->isVisible());
    EXPECT_EQ(form->ThumbGrid1->ClientWidth(), 397);
    EXPECT_EQ(form->ThumbGrid1->DefaultColWidth(), 77);
    EXPECT_EQ(form->ThumbGrid1->DefaultRowHeight(), 77);
    EXPECT_EQ(form->ThumbGrid1->ColCount(), 5);
    // Each pair is the parked count and the expected row count, which is count / 5 + 1 with 5
    // columns. For example, 5 images fill one row, and the extra row makes 2.
    const std::pair<int, int> rows[] = {{0, 1}, {4, 1}, {5, 2}, {7, 2}, {10, 3}};
    for (const auto &[parked, expected] : rows) {
        form->ParkedImages->Clear();
        for (int i = 0; i < parked; ++i)
            form->ParkAndShow(Solid(10, 10));
        form->FormResize();
        EXPECT_EQ(form->ThumbGrid1->RowCount(), expected) << parked;
    }
    form->ParkedImages->Clear(); // one row: no vertical scroll bar takes from the width
    // Each expected cell size is client width / 5 − 2: 397 gives 77, 380 gives 74 and 600 gives
    // 118.
    for (const auto &[client, cell] : {std::pair {380, 74}, std::pair {600, 118}}) {
        // The form is made 4 wider than the client width the grid is expected to report.
        form->resize(client + 4, 325);
        QCoreApplication::processEvents();
        EXPECT_EQ(form->ThumbGrid1->ClientWidth(), client);
        EXPECT_EQ(form->ThumbGrid1->DefaultColWidth(), cell);
    }
}

TEST_F(ThumbView, PickingAnOccupiedCellShowsItsImageAndClosesTheGrid)
{
    ParkWidths({10, 20, 30, 40, 50, 60, 70, 80});
    form->ShowParkedImage(3);
    form->HUMBS1->trigger();
    // Cell (4, 1) is index 5 + 4 = 9, which is past the eighth image, so the cell is empty.
    ClickCell(4, 1); // an empty cell: nothing but the grid's own current cell changes
    EXPECT_TRUE(form->ThumbGrid1->isVisible());
    EXPECT_EQ(form->CurrentPos, 3);
    // Cell (2, 1) is index 5 + 2 = 7, the eighth image. CurrentPos counts from 1, so it becomes 8.
    ClickCell(2, 1);
    EXPECT_FALSE(form->ThumbGrid1->isVisible());
    EXPECT_EQ(form->CurrentPos, 8);
    EXPECT_EQ(ShownWidth(), 80);
    EXPECT_EQ(Panel0(), "8 of 8");
}

TEST_F(ThumbView, ThumbViewTwiceChangesNothing)
{
    ParkWidths({10, 20});
    form->ShowParkedImage(1);
    form->HUMBS1->trigger();
    // A second trigger hides the grid again and leaves the shown image as it was.
    form->HUMBS1->trigger();
    EXPECT_FALSE(form->ThumbGrid1->isVisible());
    EXPECT_EQ(form->CurrentPos, 1);
    EXPECT_EQ(ShownWidth(), 10);
}

TEST_F(ThumbView, ThumbnailsComeFromTheParkedImagesCentredInTheirCells)
{
    // A wide red image, turned in the view but not kept: its cell shows it wide.
    form->ParkAndShow(Solid(1000, 500, 0xFF0000));
    form->Rotateimageright1->trigger();
    form->HUMBS1->trigger();
    const QImage grid = Grid();
    const TRect cell = form->ThumbGrid1->CellRect(0, 0);
    // A 1000 × 500 image scaled to 77 wide is 38.5 high, which rounds to 39. The top is (77 − 39)
    // / 2 = 19, so red fills rows 19 to 57.
    ASSERT_EQ(cell, (TRect {0, 0, 77, 77}));
    // 77 × 39 at (0, 19): red inside, the grid's fill above and below.
    EXPECT_EQ(grid.pixelColor(38, 38), QColor(Qt::red));
    EXPECT_EQ(grid.pixelColor(0, 19), QColor(Qt::red));
    EXPECT_EQ(grid.pixelColor(76, 57), QColor(Qt::red));
    EXPECT_NE(grid.pixelColor(38, 10), QColor(Qt::red));
    EXPECT_NE(grid.pixelColor(38, 70), QColor(Qt::red));
    EXPECT_NE(grid.pixelColor(100, 38), QColor(Qt::red)); // the next cell is empty
}

TEST_F(ThumbView, ACaptureWhileTheGridShowsAddsItsThumbnail)
{
    for (int i = 0; i < 4; ++i)
        form->ParkAndShow(Solid(20, 20, 0x0000FF));
    form->HUMBS1->trigger();
    EXPECT_EQ(form->ThumbGrid1->RowCount(), 1);
    QImage image(30, 30, QImage::Format_RGB32);
    image.fill(Qt::green);
    auto *mime = new QMimeData;
    // Because the clipboard change is announced at once, the counts can be checked without
    // processing events.
    mime->setImageData(image); // offscreen, the change is announced at once
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    mime->setData("image/png", png);
    QGuiApplication::clipboard()->setMimeData(mime);
    EXPECT_EQ(form->ParkedImages->Count(), 5);
    // With 5 images, 5 / 5 + 1 gives 2 rows.
    EXPECT_EQ(form->ThumbGrid1->RowCount(), 2);
    EXPECT_TRUE(form->ThumbGrid1->isVisible());
    const QImage grid = Grid();
    const TRect fifth = form->ThumbGrid1->CellRect(4, 0);
    EXPECT_EQ(grid.pixelColor((fifth.Left + fifth.Right) / 2, 38), QColor(Qt::green));
}

TEST_F(ThumbView, WhileTheGridShowsOnlyThumbViewAndExitCanBeChosen)
{
    form->HUMBS1->trigger();
    // The popup handler is called directly, so the enabled states are checked as they are set
    // while the grid is visible.
    form->TntPopupMenu1Popup();
    EXPECT_FALSE(form->Removeimage1->isEnabled());
    EXPECT_TRUE(form->HUMBS1->isEnabled());
    EXPECT_TRUE(form->EXIT1->isEnabled());
}
