// SPDX-License-Identifier: GPL-3.0-or-later
// Where drags out of the view and the grid start, and the files they leave behind.
#include "GridTestSupport.h"
#include "components/DirectSave.h"
#include "components/DragFolder.h"
#include "components/TNTImageRect.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace {

// The local point is mapped to its global position, and sendEvent delivers the event at once, so
// each helper's effect can be checked right after the call.
void send(QWidget *to, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, to->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
}

// A press names the left button as both its cause and the one held; a held move has no cause but
// keeps left held; a release has no button held.
void press(QWidget *to, QPoint at)
{
    send(to, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
}
void moveHeld(QWidget *to, QPoint at)
{
    send(to, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
}
void release(QWidget *to, QPoint at)
{
    send(to, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

} // namespace

TEST(DragStart, TheViewStartsOneDragOnlyWhenAPressOnThePictureTravelsTheDragDistance)
{
    // Every threshold is taken from the platform's start-drag distance, so the test holds for
    // whatever value the style reports.
    const int distance = QApplication::startDragDistance();
    tTNTImageRect view;
    view.Proportional = true;
    view.resize(200, 200);
    view.Picture.SetBitmap(TBitmap(50, 40, PixelFormat::pf24bit));
    int drags = 0;
    int doubleClicks = 0;
    view.OnStartDrag = [&] { ++drags; };
    view.OnDblClick = [&] { ++doubleClicks; };

    const QPoint at(10, 10);
    press(&view, at);
    // One pixel short gives no drag; reaching exactly the distance starts one, and further moves
    // within the same press start no second.
    moveHeld(&view, at + QPoint(distance - 1, 0));
    EXPECT_EQ(drags, 0) << "short of the distance";
    moveHeld(&view, at + QPoint(distance, 0));
    moveHeld(&view, at + QPoint(distance * 3, 0));
    EXPECT_EQ(drags, 1) << "one drag per press";
    release(&view, at);

    // A double-click stays a double-click.
    press(&view, at);
    // Press, release, double-click, release is the order Qt delivers for a double-click; no move
    // between them, so no drag.
    release(&view, at);
    send(&view, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    release(&view, at);
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(drags, 1);

    // Beside the picture, and with a moving pointer whose button came up, nothing is dragged.
    press(&view, QPoint(100, 100));
    moveHeld(&view, QPoint(100 + distance * 2, 100));
    release(&view, QPoint(100 + distance * 2, 100));
    // This move reports the left button held, yet no press preceded it since the release, so
    // nothing starts.
    moveHeld(&view, at + QPoint(distance * 2, 0));
    EXPECT_EQ(drags, 1);
}

TEST(DragStart, AGridClickPicksOnReleaseAndADragPicksNothing)
{
    const int distance = QApplication::startDragDistance();
    QWidget window;
    auto *grid = new TDrawGrid(&window);
    grid->setGeometry(0, 0, 400, 300);
    // With no fixed column or row, every cell, including column 0, can be picked.
    grid->SetFixedCols(0);
    grid->SetFixedRows(0);
    grid->SetDefaultColWidth(70);
    grid->SetDefaultRowHeight(70);
    ASSERT_NO_FATAL_FAILURE(showSettled(window));
    std::vector<std::pair<int, int>> picked;
    std::vector<std::pair<int, int>> dragged;
    // The handler's return value says whether the drag really ran; it is switched to false further
    // down.
    bool dragRuns = true;
    grid->OnSelectCell
        = [&](TDrawGrid &, int col, int row, bool &) { picked.emplace_back(col, row); };
    grid->OnStartDrag = [&](TDrawGrid &, int col, int row) {
        dragged.emplace_back(col, row);
        return dragRuns;
    };
    QWidget *area = grid->viewport();
    // Cell rectangles are in viewport coordinates, which is where the mouse events are sent.
    const auto centre = [&](int col, int row) {
        const TRect cell = grid->CellRect(col, row);
        return QPoint((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
    };

    // A click that wobbles less than the distance picks the cell it was pressed on.
    press(area, centre(1, 1));
    EXPECT_TRUE(picked.empty()) << "nothing moves while it may still become a drag";
    moveHeld(area, centre(1, 1) + QPoint(distance - 1, 0));
    release(area, centre(1, 1) + QPoint(distance - 1, 0));
    EXPECT_EQ(picked, (std::vector<std::pair<int, int>> {{1, 1}}));
    EXPECT_TRUE(dragged.empty());
    EXPECT_TRUE(grid->hasFocus());

    // A drag takes the press: the cell is dragged, not picked.
    press(area, centre(2, 0));
    // The pointer moves a whole 70-pixel cell away, which this test takes as past the drag
    // distance.
    moveHeld(area, centre(3, 0));
    release(area, centre(3, 0));
    EXPECT_EQ(dragged, (std::vector<std::pair<int, int>> {{2, 0}}));
    EXPECT_EQ(picked.size(), 1U);
    // The drag leaves the current cell where the earlier click put it.
    EXPECT_EQ(grid->Col(), 1);

    // A cell with nothing to drag is picked when the button comes up.
    dragRuns = false;
    // With the drag refused, the pick goes to the cell that was pressed, not the one the pointer
    // ended on.
    press(area, centre(4, 2));
    moveHeld(area, centre(3, 2));
    release(area, centre(3, 2));
    EXPECT_EQ(picked.back(), std::make_pair(4, 2));
    EXPECT_EQ(grid->Col(), 4);

    // Unbound, the grid picks on the press as it always has.
    grid->OnStartDrag = nullptr;
    press(area, centre(0, 3));
    // Without OnStartDrag the cell is picked on the press, before any release.
    EXPECT_EQ(picked.back(), std::make_pair(0, 3));
    release(area, centre(0, 3));
}

TEST(DragFiles, LiveInAPrivateRuntimeFolderAndGoWithIt)
{
    // The runtime folder is a temporary directory, and the previous value is kept so it can be put
    // back at the end.
    QTemporaryDir runtime;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    std::filesystem::path folder;
    {
        // The drag folder lasts only as long as this object; after the block ends it must be gone.
        DragFolder drags;
        const std::filesystem::path file = drags.NewFileName();
        ASSERT_FALSE(file.empty());
        folder = drags.Path();
        EXPECT_EQ(folder.parent_path(), std::filesystem::path(runtime.path().toStdString()));
        struct stat status {
        };
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        // Only the owner may read, write or enter the folder.
        EXPECT_EQ(status.st_mode & 0777, 0700U);
        EXPECT_EQ(file.parent_path(), folder);
        // Names are the prefix, then groups of 8, 6 and 3 digits, then the png extension.
        EXPECT_TRUE(QRegularExpression("^clipstow-\\d{8}-\\d{6}-\\d{3}\\.png$")
                        .match(QString::fromStdString(file.filename().string()))
                        .hasMatch())
            << file.filename();
        // Creating the file takes its name, so the next call must hand out another.
        std::ofstream(file) << "png";
        EXPECT_NE(drags.NewFileName(), file) << "a taken name is not handed out again";
    }
    EXPECT_FALSE(std::filesystem::exists(folder));

    // Without a runtime folder nothing is offered as a file, rather than one left on a disk.
    qunsetenv("XDG_RUNTIME_DIR");
    // With no runtime folder the returned name is empty.
    EXPECT_TRUE(DragFolder().NewFileName().empty());
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(DirectSave, OnlyLocalFileUrisNameAPlace)
{
    // Zero-filling and passing one byte less keep the host name terminated even if gethostname
    // truncates it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // Only file URIs whose host is empty, localhost or this machine's name yield a path, with
    // percent escapes decoded to raw bytes (%E9 becomes the single byte 0xE9); a foreign host,
    // another scheme, a bare directory, an escaped NUL or an empty URI yield an empty path.
    const std::pair<QByteArray, std::string> cases[] = {
        {"file:///home/me/Pictures/shot.png", "/home/me/Pictures/shot.png"},
        {"file://localhost/tmp/a%20b.png", "/tmp/a b.png"},
        {"file://" + QByteArray(host) + "/tmp/caf%E9.png", "/tmp/caf\xE9.png"},
        {"file://elsewhere.invalid/tmp/a.png", ""},
        {"smb://server/share/a.png", ""},
        {"file:///tmp/", ""},
        {"file:///tmp/a%00b.png", ""},
        {"", ""},
    };
    for (const auto &[uri, path] : cases) {
        SCOPED_TRACE(uri.toStdString());
        // native() compares the raw bytes of the path, so the undecoded 0xE9 byte must match
        // exactly.
        EXPECT_EQ(DirectSave::LocalPath(uri).native(), path);
    }
}
