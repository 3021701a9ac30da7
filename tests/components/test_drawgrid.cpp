// SPDX-License-Identifier: GPL-3.0-or-later
#include "GridTestSupport.h"
#include "components/DrawGrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using Cell = std::pair<int, int>; // column, row

// A window with a line edit that holds the focus and, below it, a grid of 5 columns and 20 rows
// with one fixed column and row. Cells are 64 × 24 with 1-pixel lines, so they step by 65 × 25;
// the grid has no frame and is 125 pixels high, which shows the fixed row and rows 1 to 4 whole.
class DrawGridTest : public testing::Test
{
protected:
    void SetUp() override
    {
        editor = new QLineEdit(&window);
        editor->setGeometry(0, 0, 100, 25);
        grid = new TDrawGrid(&window);
        grid->setFrameShape(QFrame::NoFrame);
        grid->setGeometry(0, 30, 400, 125);
        grid->SetRowCount(20);
        recordDrawing(*grid, drawn);
        grid->OnSelectCell = [this](TDrawGrid &, int ACol, int ARow, bool &CanSelect) {
            asked.emplace_back(ACol, ARow);
            CanSelect = allow;
        };
        window.resize(400, 155);
        ASSERT_NO_FATAL_FAILURE(showSettled(window));
        editor->setFocus();
        QCoreApplication::processEvents();
        ASSERT_EQ(grid->ClientHeight(), 125);
        drawn.clear();
    }

    void focusGrid()
    {
        grid->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(grid->hasFocus());
    }

    void clickCell(int col, int row, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(grid->viewport(), button, {}, centre(grid->CellRect(col, row)));
    }

    void placeCurrent(int col, int row)
    {
        grid->SetCol(col);
        grid->SetRow(row);
        grid->SetTopRow(1);
        asked.clear();
    }

    // Turns the wheel over the grid; negative deltas turn it towards the user.
    void turnWheel(int delta)
    {
        const QPointF at(centre(grid->CellRect(1, 1)));
        QWheelEvent wheel(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &wheel);
    }

    std::set<int> drawnRows() const
    {
        std::set<int> rows;
        for (const DrawnCell &cell : drawn)
            rows.insert(cell.row);
        return rows;
    }

    std::set<int> drawnCols() const
    {
        std::set<int> cols;
        for (const DrawnCell &cell : drawn)
            cols.insert(cell.col);
        return cols;
    }

    QWidget window;
    QLineEdit *editor = nullptr;
    TDrawGrid *grid = nullptr;
    std::vector<DrawnCell> drawn;
    std::vector<Cell> asked;
    bool allow = true;
};

} // namespace

TEST_F(DrawGridTest, CountsBelowOneCountAsOne)
{
    for (int count : {0, -3}) {
        SCOPED_TRACE(count);
        grid->SetColCount(5);
        grid->SetRowCount(20);
        grid->SetColCount(count);
        grid->SetRowCount(count);
        EXPECT_EQ(grid->ColCount(), 1);
        EXPECT_EQ(grid->RowCount(), 1);
    }
}

TEST_F(DrawGridTest, SettingThePresentCountPaintsNothing)
{
    grid->SetRowCount(20);
    grid->SetColCount(5);
    QCoreApplication::processEvents();
    EXPECT_TRUE(drawn.empty());

    grid->SetRowCount(21); // a real change does repaint, so the quiet case above is no accident
    QCoreApplication::processEvents();
    EXPECT_FALSE(drawn.empty());
}

TEST_F(DrawGridTest, SettingTheDefaultSizesRepaintsTheWholeGridEvenUnchanged)
{
    // 5 columns and the rows 0 to 4 show: 25 cells.
    grid->SetDefaultColWidth(64);
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn.size(), 25u);

    drawn.clear();
    grid->SetDefaultRowHeight(24);
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn.size(), 25u);
}

TEST_F(DrawGridTest, ShrinkingPullsTheCurrentCellInWithoutAsking)
{
    placeCurrent(4, 15);
    grid->SetRowCount(10);
    EXPECT_EQ(grid->Row(), 9);
    grid->SetColCount(1); // leaves no room for the fixed column either
    EXPECT_EQ(grid->FixedCols(), 0);
    EXPECT_EQ(grid->Col(), 0);
    EXPECT_TRUE(asked.empty());
}

TEST_F(DrawGridTest, LeftClickTakesTheFocusAndMovesThroughOnSelectCell)
{
    clickCell(3, 3, Qt::RightButton);
    EXPECT_FALSE(grid->hasFocus());
    EXPECT_TRUE(asked.empty());

    clickCell(2, 3);
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_EQ(asked, (std::vector<Cell> {{2, 3}}));
    EXPECT_EQ(grid->Col(), 2);
    EXPECT_EQ(grid->Row(), 3);

    clickCell(2, 3); // the current cell is asked for again
    EXPECT_EQ(asked, (std::vector<Cell> {{2, 3}, {2, 3}}));

    clickCell(0, 2); // a fixed cell is never current
    clickCell(3, 0);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(grid->Col(), 2);
}

TEST_F(DrawGridTest, RefusedSelectionKeepsTheCurrentCell)
{
    allow = false;
    clickCell(3, 4);
    ASSERT_NO_FATAL_FAILURE(focusGrid());
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    turnWheel(-120);
    EXPECT_EQ(asked, (std::vector<Cell> {{3, 4}, {1, 2}, {1, 2}}));
    EXPECT_EQ(grid->Col(), 1);
    EXPECT_EQ(grid->Row(), 1);
}

TEST_F(DrawGridTest, CursorKeysMoveTheCurrentCellOnlyWhileFocused)
{
    struct Case {
        Cell from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Cell to;
        int topRow; // the view follows the current cell
    };
    const Case cases[] = {
        {{2, 2}, Qt::Key_Right, {}, {3, 2}, 1},
        {{2, 2}, Qt::Key_Left, {}, {1, 2}, 1},
        {{2, 2}, Qt::Key_Down, {}, {2, 3}, 1},
        {{2, 2}, Qt::Key_Up, {}, {2, 1}, 1},
        {{2, 4}, Qt::Key_Down, {}, {2, 5}, 2},
        {{2, 2}, Qt::Key_PageDown, {}, {2, 6}, 3}, // a page is the 4 whole rows in view
        {{2, 2}, Qt::Key_PageUp, {}, {2, 1}, 1},
        {{2, 18}, Qt::Key_PageDown, {}, {2, 19}, 16},
        {{2, 2}, Qt::Key_Home, {}, {1, 2}, 1},
        {{2, 2}, Qt::Key_End, {}, {4, 2}, 1},
        {{2, 2}, Qt::Key_Home, Qt::ControlModifier, {1, 1}, 1},
        {{2, 2}, Qt::Key_End, Qt::ControlModifier, {4, 19}, 16},
    };
    ASSERT_NO_FATAL_FAILURE(focusGrid());
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
            << "key " << c.key << " from " << c.from.first << "," << c.from.second);
        placeCurrent(c.from.first, c.from.second);
        QTest::keyClick(window.windowHandle(), c.key, c.modifiers);
        EXPECT_EQ(asked, std::vector<Cell> {c.to});
        EXPECT_EQ(Cell(grid->Col(), grid->Row()), c.to);
        EXPECT_EQ(grid->TopRow(), c.topRow);
    }

    // At the edge nothing moves and nothing is asked.
    placeCurrent(1, 1);
    QTest::keyClick(window.windowHandle(), Qt::Key_Left);
    QTest::keyClick(window.windowHandle(), Qt::Key_Up);
    EXPECT_TRUE(asked.empty());

    // Without the focus the keys go to the focused editor.
    editor->setFocus();
    QCoreApplication::processEvents();
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(grid->Row(), 1);
}

TEST_F(DrawGridTest, WheelMovesOneRowPerNotchOnlyWhileFocused)
{
    placeCurrent(2, 2);
    turnWheel(-120);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(grid->Row(), 2);

    ASSERT_NO_FATAL_FAILURE(focusGrid());
    turnWheel(-120);
    EXPECT_EQ(grid->Row(), 3);
    turnWheel(120);
    EXPECT_EQ(grid->Row(), 2);
    turnWheel(-240);
    EXPECT_EQ(grid->Row(), 4);
    turnWheel(-60); // half notches add up
    EXPECT_EQ(grid->Row(), 4);
    turnWheel(-60);
    EXPECT_EQ(grid->Row(), 5);
    EXPECT_EQ(asked, (std::vector<Cell> {{2, 3}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}));

    placeCurrent(2, 19);
    turnWheel(-120); // no row below the last
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(grid->Row(), 19);
}

TEST_F(DrawGridTest, CellIsFilledThenDrawnThenFocusFramed)
{
    // The handler marks the cell's top line and a square in its middle.
    const QColor mark(0, 160, 0);
    grid->OnDrawCell = [&](TDrawGrid &, QPainter &Canvas, int ACol, int ARow, const TRect &Rect,
                           TGridDrawState State) {
        drawn.push_back({ACol, ARow, Rect, State});
        Canvas.fillRect(Rect.Left, Rect.Top, Rect.Width(), 1, mark);
        Canvas.fillRect(QRect(centre(Rect), QSize(8, 8)).translated(-4, -4), mark);
    };
    const TRect current = grid->CellRect(1, 1);
    const TRect other = grid->CellRect(2, 2);
    const TRect fixed = grid->CellRect(0, 2);
    const QColor text = grid->palette().color(QPalette::WindowText);
    const auto stateOf = [&](int col, int row) {
        for (const DrawnCell &cell : drawn)
            if (cell.col == col && cell.row == row)
                return cell.state;
        ADD_FAILURE() << "cell " << col << "," << row << " not drawn";
        return TGridDrawState();
    };
    const auto focusDotsOnTopLine = [&](const QImage &image) {
        int dots = 0;
        for (int x = current.Left; x < current.Right; ++x)
            dots += image.pixelColor(x, current.Top) == text;
        return dots;
    };

    drawn.clear();
    QImage image = clientImage(*grid);
    EXPECT_EQ(image.pixelColor(current.Left + 2, current.Top + 2),
        grid->palette().color(QPalette::Highlight));
    EXPECT_EQ(
        image.pixelColor(other.Left + 2, other.Top + 2), grid->palette().color(QPalette::Base));
    EXPECT_EQ(
        image.pixelColor(fixed.Left + 2, fixed.Top + 2), grid->palette().color(QPalette::Button));
    EXPECT_EQ(image.pixelColor(centre(current)), mark);
    EXPECT_EQ(focusDotsOnTopLine(image), 0);
    EXPECT_EQ(stateOf(1, 1), GridDraw::gdSelected);
    EXPECT_EQ(stateOf(2, 2), TGridDrawState());
    EXPECT_EQ(stateOf(0, 2), GridDraw::gdFixed);

    ASSERT_NO_FATAL_FAILURE(focusGrid());
    drawn.clear();
    image = clientImage(*grid);
    EXPECT_EQ(
        image.pixelColor(current.Left + 2, current.Top + 2), grid->palette().color(QPalette::Base));
    EXPECT_EQ(image.pixelColor(centre(current)), mark);
    EXPECT_GT(focusDotsOnTopLine(image), 0); // over the handler's line
    EXPECT_EQ(stateOf(1, 1), GridDraw::gdSelected | GridDraw::gdFocused);
}

TEST_F(DrawGridTest, OnlyCellsInViewAreDrawn)
{
    grid->viewport()->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(drawnRows(), (std::set<int> {0, 1, 2, 3, 4}));
    EXPECT_EQ(drawnCols(), (std::set<int> {0, 1, 2, 3, 4}));
    EXPECT_EQ(grid->CellRect(1, 5), TRect());

    drawn.clear();
    grid->SetTopRow(10);
    QCoreApplication::processEvents();
    EXPECT_EQ(drawnRows(), (std::set<int> {0, 10, 11, 12, 13}));
    EXPECT_EQ(grid->CellRect(1, 10), (TRect {65, 25, 129, 49}));

    // Ten columns step by 65 from 0; the vertical scroll bar narrows the 400 pixels, but not
    // below the start of column 5 nor to that of column 6.
    grid->SetColCount(10);
    QCoreApplication::processEvents();
    ASSERT_GT(grid->ClientWidth(), 5 * 65);
    ASSERT_LE(grid->ClientWidth(), 6 * 65);
    drawn.clear();
    grid->viewport()->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(drawnCols(), (std::set<int> {0, 1, 2, 3, 4, 5}));
}

TEST_F(DrawGridTest, LinesTakeRoomOnlyWhereTheOptionsDrawThem)
{
    using enum GridOption;
    const std::pair<TGridOptions, TRect> cases[] = {
        {{}, {128, 48, 192, 72}},
        {goFixedVertLine | goFixedHorzLine, {129, 49, 193, 73}},
        {goVertLine | goHorzLine, {129, 49, 193, 73}},
        {goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine, {130, 50, 194, 74}},
    };
    for (const auto &[options, rect] : cases) {
        SCOPED_TRACE(options.toInt());
        grid->SetOptions(options);
        EXPECT_EQ(grid->CellRect(2, 2), rect);
    }
}

namespace {

// A window that counts the keys it receives itself, holding one grid and nothing else that
// could take the focus.
class KeyCountingWindow : public QWidget
{
public:
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++keys; }
};

} // namespace

TEST(DrawGridFocus, OnlyAClickFocusesTheGridAndHidingItGivesTheKeysBackToTheWindow)
{
    KeyCountingWindow window;
    auto *grid = new TDrawGrid(&window);
    grid->setGeometry(0, 0, 300, 100);
    grid->hide();
    window.resize(300, 100);
    ASSERT_NO_FATAL_FAILURE(showSettled(window));

    // Neither showing the grid nor activating its window hands it the focus.
    grid->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(grid->hasFocus());
    QWidget other;
    ASSERT_NO_FATAL_FAILURE(showSettled(other));
    ASSERT_NO_FATAL_FAILURE(showSettled(window));
    EXPECT_FALSE(grid->hasFocus());
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(window.keys, 1);
    EXPECT_EQ(grid->Row(), 1);

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(grid->CellRect(2, 1)));
    ASSERT_TRUE(grid->hasFocus());

    grid->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(grid->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    const int column = grid->Col();
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End})
        QTest::keyClick(window.windowHandle(), key);
    EXPECT_EQ(window.keys, 6);
    EXPECT_EQ(grid->Col(), column);

    // Shown again, it waits for the next click.
    grid->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(grid->hasFocus());
}
