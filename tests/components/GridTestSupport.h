// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/DrawGrid.h"

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

// One call of OnDrawCell.
struct DrawnCell {
    int col = 0;
    int row = 0;
    TRect rect;
    TGridDrawState state;
};

// Records every cell the grid draws, in order.
inline void recordDrawing(TDrawGrid &grid, std::vector<DrawnCell> &drawn)
{
    grid.OnDrawCell = [&drawn](TDrawGrid &, QPainter &, int ACol, int ARow, const TRect &Rect,
                          TGridDrawState State) {
        drawn.push_back({ACol, ARow, Rect, State});
    };
}

// Shows the window and lets every pending layout and paint happen.
inline void showSettled(QWidget &window)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QCoreApplication::processEvents();
}

// The client area as the user sees it now, in cell coordinates.
inline QImage clientImage(TDrawGrid &grid)
{
    return grid.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QPoint centre(const TRect &rect)
{
    return {(rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2};
}
