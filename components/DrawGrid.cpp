// SPDX-License-Identifier: GPL-3.0-or-later
#include "DrawGrid.h"

#include <QApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>
#include <vector>

// One direction of the grid, the columns across or the rows down: the fixed cells first, then
// the ordinary ones from the first in view, each cell followed by its line.
struct TDrawGrid::Axis {
    int count = 1;
    int fixed = 0;
    int size = 0;      // of every cell
    int fixedLine = 0; // after a fixed cell
    int line = 0;      // after an ordinary cell
    int first = 0;     // first ordinary cell in view
    int extent = 0;    // pixels to fill

    // At least 1, so cells of size 0 without lines still advance.
    int fixedStep() const { return std::max(size + fixedLine, 1); }
    int step() const { return std::max(size + line, 1); }
    int fixedExtent() const { return fixed * fixedStep(); }
    int lineAfter(int cell) const { return cell < fixed ? fixedLine : line; }

    // 64 bits: a far cell of a long grid lies beyond any int.
    std::int64_t start(int cell) const
    {
        if (cell < fixed)
            return std::int64_t {cell} * fixedStep();
        return fixedExtent() + (std::int64_t {cell} - first) * step();
    }

    bool inView(int cell) const
    {
        return cell >= 0 && cell < count && (cell < fixed || cell >= first) && start(cell) < extent;
    }

    std::vector<int> shown() const
    {
        std::vector<int> cells;
        for (int cell = 0; cell < fixed && start(cell) < extent; ++cell)
            cells.push_back(cell);
        for (int cell = first; cell < count && start(cell) < extent; ++cell)
            cells.push_back(cell);
        return cells;
    }

    // Ordinary cells that fit whole from first on; at least 1, so a page always moves.
    int wholeCells() const
    {
        const int room = extent - fixedExtent() + line; // the last line may fall outside
        return std::max(room / step(), 1);
    }

    // The last first cell the scroll bar offers: the one that shows the last cell whole.
    int lastFirst() const { return std::max(fixed, count - wholeCells()); }

    // The first ordinary cell in view that shows the cell whole, moving as little as possible.
    int firstShowing(int cell) const
    {
        if (cell < fixed)
            return first;
        if (cell < first)
            return cell;
        return std::max(first, cell - wholeCells() + 1);
    }

    // The cell under pixel p, or -1 past the last one; a line belongs to the cell before it.
    int cellAt(int p) const
    {
        if (p < 0)
            return -1;
        if (p < fixedExtent())
            return p / fixedStep();
        const std::int64_t cell = first + std::int64_t {(p - fixedExtent()) / step()};
        return cell < count ? static_cast<int>(cell) : -1;
    }
};

TDrawGrid::TDrawGrid(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    // Only a left click gives the grid the focus (done by hand): a right click for the pop-up
    // menu leaves it where it is, and Qt never hands it over by itself when the grid is shown
    // or its window activated.
    setFocusPolicy(Qt::NoFocus);
    // The sunken two-pixel edge of a desktop grid: a 401-pixel grid has 397 pixels inside.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    viewport()->setBackgroundRole(QPalette::Base);
    layoutChanged();
}

TDrawGrid::Axis TDrawGrid::columns() const
{
    return {m_colCount, m_fixedCols, m_colWidth,
        m_options.testFlag(GridOption::goFixedVertLine) ? m_lineWidth : 0,
        m_options.testFlag(GridOption::goVertLine) ? m_lineWidth : 0, LeftCol(),
        viewport()->width()};
}

TDrawGrid::Axis TDrawGrid::rows() const
{
    return {m_rowCount, m_fixedRows, m_rowHeight,
        m_options.testFlag(GridOption::goFixedHorzLine) ? m_lineWidth : 0,
        m_options.testFlag(GridOption::goHorzLine) ? m_lineWidth : 0, TopRow(),
        viewport()->height()};
}

void TDrawGrid::SetColCount(int count)
{
    count = std::max(count, 1);
    if (count == m_colCount)
        return;
    m_colCount = count;
    layoutChanged();
}

void TDrawGrid::SetRowCount(int count)
{
    count = std::max(count, 1);
    if (count == m_rowCount)
        return;
    m_rowCount = count;
    layoutChanged();
}

// A new split between fixed and ordinary cells starts again at the first ordinary cell.
void TDrawGrid::SetFixedCols(int count)
{
    m_fixedCols = std::clamp(count, 0, m_colCount - 1);
    m_col = m_fixedCols;
    horizontalScrollBar()->setValue(0);
    layoutChanged();
}

void TDrawGrid::SetFixedRows(int count)
{
    m_fixedRows = std::clamp(count, 0, m_rowCount - 1);
    m_row = m_fixedRows;
    verticalScrollBar()->setValue(0);
    layoutChanged();
}

void TDrawGrid::SetDefaultColWidth(int width)
{
    m_colWidth = std::max(width, 0);
    layoutChanged();
}

void TDrawGrid::SetDefaultRowHeight(int height)
{
    m_rowHeight = std::max(height, 0);
    layoutChanged();
}

void TDrawGrid::SetGridLineWidth(int width)
{
    m_lineWidth = std::max(width, 0);
    layoutChanged();
}

void TDrawGrid::SetOptions(TGridOptions options)
{
    m_options = options;
    layoutChanged();
}

void TDrawGrid::SetDefaultDrawing(bool on)
{
    m_defaultDrawing = on;
    viewport()->update();
}

int TDrawGrid::LeftCol() const
{
    return m_fixedCols + horizontalScrollBar()->value();
}

void TDrawGrid::SetLeftCol(int col)
{
    horizontalScrollBar()->setValue(col - m_fixedCols);
}

int TDrawGrid::TopRow() const
{
    return m_fixedRows + verticalScrollBar()->value();
}

void TDrawGrid::SetTopRow(int row)
{
    verticalScrollBar()->setValue(row - m_fixedRows);
}

int TDrawGrid::ClientWidth() const
{
    return viewport()->width();
}

int TDrawGrid::ClientHeight() const
{
    return viewport()->height();
}

TRect TDrawGrid::CellRect(int ACol, int ARow) const
{
    const Axis across = columns();
    const Axis down = rows();
    if (!across.inView(ACol) || !down.inView(ARow))
        return {};
    const int left = static_cast<int>(across.start(ACol));
    const int top = static_cast<int>(down.start(ARow));
    return {left, top, left + across.size, top + down.size};
}

void TDrawGrid::DrawCell(
    QPainter &Canvas, int ACol, int ARow, const TRect &Rect, TGridDrawState State)
{
    if (OnDrawCell)
        OnDrawCell(*this, Canvas, ACol, ARow, Rect, State);
}

bool TDrawGrid::SelectCell(int ACol, int ARow)
{
    bool CanSelect = true;
    if (OnSelectCell)
        OnSelectCell(*this, ACol, ARow, CanSelect);
    return CanSelect;
}

void TDrawGrid::keepInside()
{
    m_fixedCols = std::clamp(m_fixedCols, 0, m_colCount - 1);
    m_fixedRows = std::clamp(m_fixedRows, 0, m_rowCount - 1);
    m_col = std::clamp(m_col, m_fixedCols, m_colCount - 1);
    m_row = std::clamp(m_row, m_fixedRows, m_rowCount - 1);
}

void TDrawGrid::layoutChanged()
{
    keepInside();
    const Axis across = columns();
    horizontalScrollBar()->setRange(0, across.lastFirst() - across.fixed);
    horizontalScrollBar()->setPageStep(across.wholeCells());
    const Axis down = rows();
    verticalScrollBar()->setRange(0, down.lastFirst() - down.fixed);
    verticalScrollBar()->setPageStep(down.wholeCells());
    viewport()->update();
}

void TDrawGrid::moveCurrent(int col, int row)
{
    col = std::clamp(col, m_fixedCols, m_colCount - 1);
    row = std::clamp(row, m_fixedRows, m_rowCount - 1);
    if (!SelectCell(col, row))
        return;
    m_col = col;
    m_row = row;
    keepInside(); // the handler may have made the grid smaller
    horizontalScrollBar()->setValue(columns().firstShowing(m_col) - m_fixedCols);
    verticalScrollBar()->setValue(rows().firstShowing(m_row) - m_fixedRows);
    viewport()->update();
}

void TDrawGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const Axis across = columns();
    const Axis down = rows();
    const std::vector<int> shownCols = across.shown();
    const std::vector<int> shownRows = down.shown();
    const auto cellRect = [&](int col, int row) {
        const int left = static_cast<int>(across.start(col));
        const int top = static_cast<int>(down.start(row));
        return TRect {left, top, left + across.size, top + down.size};
    };

    // Lines first: a drawing that reaches past its cell is then not cut by them.
    for (int row : shownRows) {
        for (int col : shownCols) {
            const TRect cell = cellRect(col, row);
            const int right = across.lineAfter(col);
            const int below = down.lineAfter(row);
            const bool fixedCell = col < m_fixedCols || row < m_fixedRows;
            const QColor color = palette().color(fixedCell ? QPalette::Dark : QPalette::Midlight);
            painter.fillRect(cell.Right, cell.Top, right, cell.Height() + below, color);
            painter.fillRect(cell.Left, cell.Bottom, cell.Width(), below, color);
        }
    }
    for (int row : shownRows) {
        for (int col : shownCols) {
            const TRect cell = cellRect(col, row);
            if (event->region().intersects(QRect(cell.Left, cell.Top, cell.Width(), cell.Height())))
                paintCell(painter, col, row, cell);
        }
    }
}

void TDrawGrid::paintCell(QPainter &painter, int col, int row, const TRect &rect)
{
    TGridDrawState state;
    const bool fixedCell = col < m_fixedCols || row < m_fixedRows;
    if (fixedCell)
        state |= GridDraw::gdFixed;
    else if (col == m_col && row == m_row) {
        state |= GridDraw::gdSelected;
        if (hasFocus())
            state |= GridDraw::gdFocused;
    }
    const QRect area(rect.Left, rect.Top, rect.Width(), rect.Height());
    if (m_defaultDrawing) {
        QPalette::ColorRole fill = QPalette::Base;
        if (fixedCell)
            fill = QPalette::Button;
        else if (state == GridDraw::gdSelected) // selected without the focus
            fill = QPalette::Highlight;
        painter.fillRect(area, palette().color(fill));
    }
    painter.save();
    DrawCell(painter, col, row, rect, state);
    painter.restore();
    if (m_defaultDrawing && state.testFlag(GridDraw::gdFocused)) {
        painter.setPen(QPen(palette().color(QPalette::WindowText), 0, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
}

void TDrawGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutChanged();
}

void TDrawGrid::scrollContentsBy(int, int)
{
    // Cells scroll whole, so the view is drawn again rather than shifted by pixels.
    viewport()->update();
}

void TDrawGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    const int col = columns().cellAt(at.x());
    const int row = rows().cellAt(at.y());
    if (col < m_fixedCols || row < m_fixedRows)
        return;
    if (OnStartDrag)
        m_press = Press {at, col, row};
    else
        moveCurrent(col, row);
}

void TDrawGrid::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_press || !event->buttons().testFlag(Qt::LeftButton)
        || (event->position().toPoint() - m_press->at).manhattanLength()
            < QApplication::startDragDistance()) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const Press press = *m_press;
    // A cell with nothing to drag is still picked when the button comes up.
    if (OnStartDrag && OnStartDrag(*this, press.col, press.row))
        m_press.reset();
}

void TDrawGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_press) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const Press press = *std::exchange(m_press, std::nullopt);
    moveCurrent(press.col, press.row);
}

void TDrawGrid::keyPressEvent(QKeyEvent *event)
{
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    const int page = rows().wholeCells();
    int col = m_col;
    int row = m_row;
    switch (event->key()) {
    case Qt::Key_Left:
        --col;
        break;
    case Qt::Key_Right:
        ++col;
        break;
    case Qt::Key_Up:
        --row;
        break;
    case Qt::Key_Down:
        ++row;
        break;
    case Qt::Key_PageUp:
        row -= page;
        break;
    case Qt::Key_PageDown:
        row += page;
        break;
    case Qt::Key_Home:
        col = m_fixedCols;
        if (control)
            row = m_fixedRows;
        break;
    case Qt::Key_End:
        col = m_colCount - 1;
        if (control)
            row = m_rowCount - 1;
        break;
    case Qt::Key_Menu:
        event->ignore(); // left to Qt, which turns it into the pop-up menu's request
        return;
    default:
        // A focused grid keeps its other keys, so the window's own key handling sees none.
        event->accept();
        return;
    }
    col = std::clamp(col, m_fixedCols, m_colCount - 1);
    row = std::clamp(row, m_fixedRows, m_rowCount - 1);
    if (col != m_col || row != m_row)
        moveCurrent(col, row);
    event->accept();
}

void TDrawGrid::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        event->ignore(); // the window under the grid takes it
        return;
    }
    event->accept();
    // Touchpads send small deltas: only each whole notch's worth steps.
    m_wheelRemainder += event->angleDelta().y();
    while (m_wheelRemainder >= 120 || m_wheelRemainder <= -120) {
        const int down = m_wheelRemainder < 0 ? 1 : -1;
        m_wheelRemainder += down * 120;
        const int row = m_row + down;
        if (row >= m_fixedRows && row < m_rowCount)
            moveCurrent(m_col, row);
    }
}

void TDrawGrid::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update(); // the current cell trades its highlight for the focus rectangle
}

void TDrawGrid::hideEvent(QHideEvent *event)
{
    QAbstractScrollArea::hideEvent(event);
    // Qt leaves the focus on a hidden widget when no other one takes it, and the hidden grid
    // would go on eating the window's keys. A minimised window is no hiding of the grid.
    if (!event->spontaneous() && hasFocus())
        clearFocus();
}

void TDrawGrid::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_wheelRemainder = 0;
    viewport()->update();
}
