// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/Geometry.h"

#include <QAbstractScrollArea>
#include <QFlags>
#include <QPoint>

#include <functional>
#include <optional>

class QPainter;

enum class GridOption : unsigned {
    goFixedVertLine = 0x1, // lines between fixed columns
    goFixedHorzLine = 0x2, // lines between fixed rows
    goVertLine = 0x4,      // lines between ordinary columns
    goHorzLine = 0x8,      // lines between ordinary rows
};
using TGridOptions = QFlags<GridOption>;
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridOptions)

enum class GridDraw : unsigned {
    gdSelected = 0x1, // the current cell
    gdFocused = 0x2,  // the current cell while the grid holds the keyboard focus
    gdFixed = 0x4,    // a cell of the fixed rows or columns
};
using TGridDrawState = QFlags<GridDraw>;
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

class TDrawGrid;

// Handlers run inside Qt's paint and input events, so they must not throw: bind them through the
// form's guard. Canvas is the grid's painter, in the coordinates of Rect.
using TDrawCellEvent = std::function<void(TDrawGrid &Sender, QPainter &Canvas, int ACol, int ARow,
    const TRect &Rect, TGridDrawState State)>;
using TSelectCellEvent
    = std::function<void(TDrawGrid &Sender, int ACol, int ARow, bool &CanSelect)>;
// Raised when the left button, pressed on a cell, has moved past the desktop's drag distance;
// true when a drag of the cell ran.
using TStartDragEvent = std::function<bool(TDrawGrid &Sender, int ACol, int ARow)>;

// A grid of equal cells that the owner draws. Columns and rows scroll by whole cells behind the
// fixed ones; the current cell moves by click, cursor keys and wheel, each move asking
// OnSelectCell first.
class TDrawGrid : public QAbstractScrollArea
{
public:
    explicit TDrawGrid(QWidget *parent = nullptr);

    TDrawCellEvent OnDrawCell;
    TSelectCellEvent OnSelectCell;
    // While bound, a left click moves the current cell when the button is released rather than
    // when it is pressed, so that a press that becomes a drag moves nothing; a click that
    // travels no further than the drag distance moves the current cell as ever.
    TStartDragEvent OnStartDrag;

    // A count below 1 counts as 1; the present value changes nothing. The fixed cells and the
    // current cell are pulled back inside a smaller grid without asking OnSelectCell.
    int ColCount() const { return m_colCount; }
    void SetColCount(int count);
    int RowCount() const { return m_rowCount; }
    void SetRowCount(int count);

    // Kept between 0 and one less than the count. Setting either makes the first ordinary cell
    // current and scrolls back to it, without asking OnSelectCell.
    int FixedCols() const { return m_fixedCols; }
    void SetFixedCols(int count);
    int FixedRows() const { return m_fixedRows; }
    void SetFixedRows(int count);

    // Setting either repaints the whole grid, even with the present value. Below 0 counts as 0.
    int DefaultColWidth() const { return m_colWidth; }
    void SetDefaultColWidth(int width);
    int DefaultRowHeight() const { return m_rowHeight; }
    void SetDefaultRowHeight(int height);

    int GridLineWidth() const { return m_lineWidth; }
    void SetGridLineWidth(int width);
    TGridOptions Options() const { return m_options; }
    void SetOptions(TGridOptions options);

    // Off leaves the whole cell to DrawCell: no fill and no focus rectangle.
    bool DefaultDrawing() const { return m_defaultDrawing; }
    void SetDefaultDrawing(bool on);

    // The current cell, never a fixed one. Setting it goes through OnSelectCell like a click.
    int Col() const { return m_col; }
    void SetCol(int col) { moveCurrent(col, m_row); }
    int Row() const { return m_row; }
    void SetRow(int row) { moveCurrent(m_col, row); }

    // First ordinary column and row in view.
    int LeftCol() const;
    void SetLeftCol(int col);
    int TopRow() const;
    void SetTopRow(int row);

    // The area the cells are drawn in: inside the frame, without the scroll bars shown.
    int ClientWidth() const;
    int ClientHeight() const;

    // The cell's rectangle in client coordinates, without the lines; empty when scrolled out.
    TRect CellRect(int ACol, int ARow) const;

protected:
    // Draws the cell's content after the fill; the base raises OnDrawCell.
    virtual void DrawCell(
        QPainter &Canvas, int ACol, int ARow, const TRect &Rect, TGridDrawState State);
    // Whether the current cell may move there; the base asks OnSelectCell.
    virtual bool SelectCell(int ACol, int ARow);

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // A grid hidden while it holds the focus gives it back to its window.
    void hideEvent(QHideEvent *event) override;

private:
    int m_colCount = 5;
    int m_rowCount = 5;
    int m_fixedCols = 1;
    int m_fixedRows = 1;
    int m_colWidth = 64;
    int m_rowHeight = 24;
    int m_lineWidth = 1;
    TGridOptions m_options = GridOption::goFixedVertLine | GridOption::goFixedHorzLine
        | GridOption::goVertLine | GridOption::goHorzLine;
    bool m_defaultDrawing = true;
    int m_col = 1;
    int m_row = 1;
    int m_wheelRemainder = 0; // angle delta not yet worth a whole step
    struct Press {
        QPoint at;
        int col;
        int row;
    };
    std::optional<Press> m_press; // a click on a cell that may still become a drag

    struct Axis;
    Axis columns() const;
    Axis rows() const;

    void moveCurrent(int col, int row);
    void keepInside();
    void layoutChanged();
    void paintCell(QPainter &painter, int col, int row, const TRect &rect);
};
