// SPDX-License-Identifier: GPL-3.0-or-later
#include "GridTestSupport.h"
#include "codecs/Formats.h"
#include "components/thumbgrid.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Red is what paintCellsRed fills every cell with, and blue is the fake thumbnail's colour, so the
// two can be told apart in a grab.
const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);

// Writes the colour's low byte into the first byte of each three-byte pixel and bits 16–23 into
// the third, so Pixel reads the same value back (0x3366CC below), and 0x0000FF shows as blue when
// drawn.
TBitmap uniformBitmap(int width, int height, TColor color)
{
    TBitmap bitmap(width, height, PixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t *pixel = bitmap.ScanLine(y) + x * 3;
            pixel[0] = static_cast<std::uint8_t>(color);
            pixel[1] = static_cast<std::uint8_t>(color >> 8);
            pixel[2] = static_cast<std::uint8_t>(color >> 16);
        }
    }
    return bitmap;
}

// Stands in for the image readers, which these tests do not exercise: a name becomes a blue
// thumbnail of a fixed size (only the name `only`, when set), and each request is recorded.
class FakeFileGrid : public TThumbGrid
{
public:
    // The standard formats only satisfy the base constructor, since FileThumbnail below never
    // reads a file.
    FakeFileGrid()
        : TThumbGrid(codecs::StandardFormats())
    { }

    // Every thumbnail comes out at this size, whatever size was asked for.
    int thumbWidth = 40;
    int thumbHeight = 20;
    QString only;
    // Mutable because FileThumbnail is const; it holds each name and size in the order the grid
    // asked.
    mutable std::vector<std::pair<QString, int>> requests;

    TBitmap FileThumbnail(const QString &name, int size) const override
    {
        requests.emplace_back(name, size);
        // While only is set, every other name gets an empty bitmap.
        if (!only.isEmpty() && name != only)
            return {};
        return uniformBitmap(thumbWidth, thumbHeight, 0x0000FF);
    }
};

// Every cell painted red by the handler, so whatever the grid draws over it shows.
void paintCellsRed(TDrawGrid &grid)
{
    // Ignores column, row and state, so any pixel the grid draws afterwards stands out against the
    // red.
    grid.OnDrawCell
        = [](TDrawGrid &, QPainter &Canvas, int, int, const TRect &Rect, TGridDrawState) {
              Canvas.fillRect(Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), red);
          };
}

// Shows a borderless grid whose client area is width × height.
void showBare(TDrawGrid &grid, int width, int height)
{
    // Without a frame the client area starts at the widget's corner, so cell coordinates match the
    // grabbed image.
    grid.setFrameShape(QFrame::NoFrame);
    grid.resize(width, height);
    showSettled(grid);
}

QStringList names(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("picture-%1.png").arg(i);
    return list;
}

// The bounds of the pixels of one colour within the area.
QRect boundsOf(const QImage &image, const QColor &color, const QRect &area)
{
    // Starts as a null QRect, which the union grows from, so no matching pixel leaves the result
    // null.
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == color)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

bool allOf(const QImage &image, const TRect &rect, const QColor &color)
{
    // Right and Bottom are treated as exclusive, and an empty rect counts as all of the colour.
    for (int y = rect.Top; y < rect.Bottom; ++y)
        for (int x = rect.Left; x < rect.Right; ++x)
            if (image.pixelColor(x, y) != color)
                return false;
    return true;
}

bool anyMessageBox()
{
    // Sees only message boxes still open as top-level widgets when called.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(widget))
            return true;
    return false;
}

} // namespace

TEST(ThumbGrid, DefaultsDifferFromThePlainGridInFixedCellsAndCellSize)
{
    struct Expected {
        int fixedCols, fixedRows, colWidth, rowHeight, col, row;
    };
    TDrawGrid plain;
    TThumbGrid thumbs(codecs::StandardFormats());
    const std::pair<TDrawGrid *, Expected> cases[] = {
        {&plain, {1, 1, 64, 24, 1, 1}},
        {&thumbs, {0, 0, 100, 100, 0, 0}},
    };
    for (const auto &[grid, expected] : cases) {
        SCOPED_TRACE(expected.colWidth);
        EXPECT_EQ(grid->ColCount(), 5);
        EXPECT_EQ(grid->RowCount(), 5);
        EXPECT_EQ(grid->FixedCols(), expected.fixedCols);
        EXPECT_EQ(grid->FixedRows(), expected.fixedRows);
        EXPECT_EQ(grid->DefaultColWidth(), expected.colWidth);
        EXPECT_EQ(grid->DefaultRowHeight(), expected.rowHeight);
        EXPECT_EQ(grid->Col(), expected.col);
        EXPECT_EQ(grid->Row(), expected.row);
        EXPECT_TRUE(grid->DefaultDrawing());
        EXPECT_EQ(grid->GridLineWidth(), 1);
    }
    EXPECT_TRUE(thumbs.ImageFiles().isEmpty());

    // The two-pixel sunken edge: a grid 401 wide has 397 pixels inside while no scroll bar
    // shows (one row of five 77-pixel cells).
    thumbs.SetDefaultColWidth(77);
    // Five 77-pixel columns and one 100-pixel row fit inside 397 × 296, so no scroll bar takes
    // space from the client width.
    thumbs.SetRowCount(1);
    thumbs.resize(401, 300);
    showSettled(thumbs);
    EXPECT_EQ(thumbs.ClientWidth(), 397);
}

TEST(ThumbGrid, SevenFilesInFiveColumnsFillCellsZeroToSix)
{
    FakeFileGrid grid;
    // Two rows of five columns give ten cells for seven names, so cells 7 to 9 have no file.
    grid.SetRowCount(2);
    // With no options, cell 6 starts at exactly (100, 100), so the cells sit edge to edge.
    grid.SetOptions({});
    paintCellsRed(grid);
    grid.SetImageFiles(names(7));
    ASSERT_NO_FATAL_FAILURE(showBare(grid, 500, 200));
    // Drops the requests made while the grid was first shown, so only the paint of the grab is
    // checked.
    grid.requests.clear();
    const QImage image = clientImage(grid);

    // Cells are drawn row by row; each asks for its own name at the cell width.
    std::vector<std::pair<QString, int>> expected;
    for (const QString &name : names(7))
        expected.emplace_back(name, 100);
    EXPECT_EQ(grid.requests, expected);

    // Cell 6 is (1, 1), at (100, 100): the 40 × 20 thumbnail sits at (130, 140), over the
    // handler's red. Cell 7 keeps only the red.
    EXPECT_EQ(boundsOf(image, blue, QRect(100, 100, 100, 100)), QRect(130, 140, 40, 20));
    // (101, 101) lies in cell 6 but outside the thumbnail's 130–169 × 140–159, so it keeps the
    // handler's red.
    EXPECT_EQ(image.pixelColor(101, 101), red);
    EXPECT_EQ(image.pixelColor(250, 150), red);
}

TEST(ThumbGrid, EmptyListLeavesEveryCellToOnDrawCell)
{
    FakeFileGrid grid;
    grid.SetOptions({});
    std::vector<DrawnCell> drawn;
    recordDrawing(grid, drawn);
    ASSERT_NO_FATAL_FAILURE(showBare(grid, 500, 500));
    // Clears what the first show drew, then forces one repaint, so exactly the 25 cells of the
    // default 5 × 5 grid are counted.
    drawn.clear();
    grid.viewport()->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn.size(), 25u);
    // With no names, FileThumbnail is never asked.
    EXPECT_TRUE(grid.requests.empty());
}

TEST(ThumbGrid, TallThumbnailInALowCellReachesPastTopAndBottom)
{
    // A 39 × 77 thumbnail in cells 77 wide and 60 high: the cell of row 1 spans y 60 to 120,
    // and the thumbnail starts 8 pixels above it and ends 9 below it.
    FakeFileGrid grid;
    grid.thumbWidth = 39;
    grid.thumbHeight = 77;
    // picture-5.png is index 5, which falls in column 0 of row 1; x is (77 − 39) / 2 = 19, and y
    // is 60 + (60 − 77) / 2, where −8.5 becomes −8, giving 52.
    grid.only = names(6).back();
    grid.SetOptions({});
    grid.SetDefaultColWidth(77);
    grid.SetDefaultRowHeight(60);
    grid.SetRowCount(2);
    paintCellsRed(grid);
    grid.SetImageFiles(names(6));
    ASSERT_NO_FATAL_FAILURE(showBare(grid, 400, 200));
    grid.requests.clear();
    const QImage image = clientImage(grid);

    // The size asked for is the column width, 77, not the row height.
    EXPECT_EQ(grid.requests.back(), std::make_pair(names(6).back(), 77));
    EXPECT_EQ(boundsOf(image, blue, image.rect()), QRect(19, 52, 39, 77));
}

TEST(ThumbGrid, AssigningFilesCopiesAndPaintsOnlyWhatWasWaiting)
{
    FakeFileGrid grid;
    grid.SetOptions({});
    std::vector<DrawnCell> drawn;
    recordDrawing(grid, drawn);
    ASSERT_NO_FATAL_FAILURE(showBare(grid, 500, 500));
    drawn.clear();

    QStringList files = names(3);
    grid.SetImageFiles(files);
    // Changing the caller's list afterwards leaves the grid's own copy as it was.
    files[0] = QStringLiteral("changed.png");
    EXPECT_EQ(grid.ImageFiles(), names(3));

    // Nothing waiting: the assignment marks nothing for painting.
    QCoreApplication::processEvents();
    EXPECT_TRUE(drawn.empty());

    // Waiting paints happen within the assignment.
    grid.viewport()->update();
    // The pending repaint of all 25 cells runs inside the assignment and asks for the two new
    // names only.
    grid.SetImageFiles(names(2));
    EXPECT_EQ(drawn.size(), 25u);
    EXPECT_EQ(grid.requests.size(), 2u);

    // The grid's own list is left alone, and waiting paints stay waiting.
    drawn.clear();
    grid.viewport()->update();
    // Assigning the grid its own list draws nothing, and the pending update is not flushed.
    grid.SetImageFiles(grid.ImageFiles());
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(grid.ImageFiles(), names(2));
}

TEST(ThumbGrid, UnreadableFilesLeaveTheirCellsEmptyWithoutAMessage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.png"));
    QFile garbage(folder.filePath("garbage.png"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a picture at all");
    garbage.close();

    TThumbGrid grid(codecs::StandardFormats());
    grid.SetOptions({});
    grid.SetCol(4); // the focus rectangle stays out of the cells looked at
    grid.SetRow(4);
    paintCellsRed(grid);
    // Four ways to fail: a missing file, an unknown extension, a directory named like a picture,
    // and a file of text; they fill cells 0 to 3 of row 0.
    grid.SetImageFiles({folder.filePath("missing.png"), folder.filePath("notes.unknownext"),
        folder.filePath("folder.png"), folder.filePath("garbage.png")});
    ASSERT_NO_FATAL_FAILURE(showBare(grid, 500, 500));
    const QImage image = clientImage(grid);
    for (int col = 0; col < 4; ++col) {
        SCOPED_TRACE(col);
        EXPECT_TRUE(allOf(image, grid.CellRect(col, 0), red));
    }
    // No failure shows a message.
    EXPECT_FALSE(anyMessageBox());
}

TEST(LoadFileBitmap, AnyFailureGivesAnEmpty24BitBitmap)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.bmp"));
    QFile garbage(folder.filePath("garbage.bmp"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("BM but nothing after");
    garbage.close();

    // Every failure, including a name with no extension and a file holding only a BMP's first
    // bytes, still gives an empty bitmap in the 24-bit format.
    for (const char *name :
        {"missing.bmp", "notes.unknownext", "no-extension", "folder.bmp", "garbage.bmp"}) {
        SCOPED_TRACE(name);
        const TBitmap bitmap = LoadFileBitmap(codecs::StandardFormats(), folder.filePath(name));
        EXPECT_TRUE(bitmap.Empty());
        EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf24bit);
    }
}

TEST(LoadFileBitmap, ReadsAFileAsA24BitBitmap)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(3, 2, QImage::Format_RGB32);
    const QRgb colors[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0x102030, 0xFFFFFF, 0x000000}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            picture.setPixel(x, y, colors[y][x]);
    // A Unicode name, which must reach the disk as UTF-8.
    const QString name = folder.filePath(QStringLiteral("bild-\u00e4\u4e2d.bmp"));
    ASSERT_TRUE(picture.save(name, "BMP"));

    const TBitmap bitmap = LoadFileBitmap(codecs::StandardFormats(), name);
    EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf24bit);
    ASSERT_EQ(bitmap.Width(), 3);
    ASSERT_EQ(bitmap.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(bitmap.Pixel(x, y), colors[y][x] & 0xFFFFFF) << x << "," << y;
}

TEST(LoadFileBitmap, TransparentPartsComeOutWhite)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(0, 0, 0, 0));
    picture.setPixel(1, 0, qRgba(0, 0, 255, 255));
    const QString name = folder.filePath("half-clear.png");
    ASSERT_TRUE(picture.save(name, "PNG"));

    const TBitmap bitmap = LoadFileBitmap(codecs::StandardFormats(), name);
    ASSERT_EQ(bitmap.Width(), 2);
    // The fully transparent pixel comes out white, and the opaque blue pixel keeps its colour.
    EXPECT_EQ(bitmap.Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(bitmap.Pixel(1, 0), 0x0000FFu);
}

TEST(BitmapThumbnail, LongerSideTakesTheSize)
{
    struct Case {
        int width, height, size, thumbWidth, thumbHeight;
    };
    // The longer side becomes the size, and the shorter is rounded from short × size / long: 480 ×
    // 77 / 640 = 57.75 gives 58, and 10 × 77 / 20 = 38.5 gives 39.
    const Case cases[] = {
        {1000, 500, 77, 77, 39}, // 38.5 rounds up
        {500, 1000, 77, 39, 77},
        {640, 480, 77, 77, 58},
        {20, 10, 77, 77, 39}, // small pictures are enlarged
        {300, 300, 77, 77, 77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const TBitmap thumbnail = TThumbGrid::BitmapThumbnail(TBitmap(c.width, c.height), c.size);
        EXPECT_EQ(thumbnail.Width(), c.thumbWidth);
        EXPECT_EQ(thumbnail.Height(), c.thumbHeight);
        EXPECT_EQ(thumbnail.GetPixelFormat(), PixelFormat::pf24bit);
    }
}

TEST(BitmapThumbnail, EmptyBitmapOrSizeGivesNone)
{
    // Any zero dimension, or a zero size, gives an empty thumbnail instead of a scaled one.
    EXPECT_TRUE(TThumbGrid::BitmapThumbnail(TBitmap(), 77).Empty());
    EXPECT_TRUE(TThumbGrid::BitmapThumbnail(TBitmap(5, 0), 77).Empty());
    EXPECT_TRUE(TThumbGrid::BitmapThumbnail(TBitmap(0, 5), 77).Empty());
    EXPECT_TRUE(TThumbGrid::BitmapThumbnail(TBitmap(20, 10), 0).Empty());
}

TEST(BitmapThumbnail, CarriesThePictureOver)
{
    // 30 × 20 scaled so that 30 becomes 12 gives 20 × 12 / 30 = 8 rows.
    const TBitmap thumbnail = TThumbGrid::BitmapThumbnail(uniformBitmap(30, 20, 0x3366CC), 12);
    ASSERT_EQ(thumbnail.Width(), 12);
    ASSERT_EQ(thumbnail.Height(), 8);
    // Any smoothing of a uniform picture keeps its colour.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(thumbnail.Pixel(x, y), 0x3366CCu) << x << "," << y;
}

TEST(FileThumbnail, MakesTheThumbnailOfTheFilesPicture)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QString name = folder.filePath("wide.bmp");
    ASSERT_TRUE(picture.save(name, "BMP"));

    TThumbGrid grid(codecs::StandardFormats());
    // The file goes through the same scaling as BitmapThumbnail: 20 × 10 at 77 gives 77 × 39, and
    // a missing file gives an empty bitmap.
    const TBitmap thumbnail = grid.FileThumbnail(name, 77);
    EXPECT_EQ(thumbnail.Width(), 77);
    EXPECT_EQ(thumbnail.Height(), 39);
    EXPECT_TRUE(grid.FileThumbnail(folder.filePath("missing.bmp"), 77).Empty());
}
