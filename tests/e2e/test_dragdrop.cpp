// SPDX-License-Identifier: GPL-3.0-or-later
// Drag and drop with other programs on a real X server: pictures dragged out of the view and the
// grid reach a program that takes PNG data, one that takes files and a file manager's folder;
// data and files dragged in from another program are parked.
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "codecs/pngwriter.h"
#include "components/BitmapImage.h"
#include "support/QtPrinters.h"
#include "support/ScriptedDialogs.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <thread>

namespace {

const QString Peer = QStringLiteral(BUILD_DIR "/tests/support/dndpeer");

// A w × h picture whose every pixel differs from its neighbours.
TBitmap Pattern(int w, int h, int seed)
{
    TBitmap bitmap(w, h, PixelFormat::pf32bit);
    for (int y = 0; y < h; ++y) {
        std::uint8_t *row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[x * 4] = static_cast<std::uint8_t>(x * 7 + seed);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y * 11);
            row[x * 4 + 2] = static_cast<std::uint8_t>(x + y + seed);
            row[x * 4 + 3] = 0;
        }
    }
    return bitmap;
}

QImage Rgb(const TBitmap &bitmap)
{
    return BitmapImage(bitmap).convertToFormat(QImage::Format_RGB32);
}

QImage Rgb(const QByteArray &png)
{
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

void writePng(const QString &path, const TBitmap &bitmap)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    codecs::encodePng(bitmap, [&file](const void *data, std::size_t size) {
        file.write(static_cast<const char *>(data), static_cast<qint64>(size));
    });
}

// The user's hand on the mouse, through the X server's test extension, from a thread of its own
// so that the drag's loop on the window's thread sees the pointer move as a user moves it.
class Hand
{
public:
    // Presses at from, moves to to in steps, and lets go there once the file letGo exists (the
    // target has said yes), or after half a minute.
    Hand(QPoint from, QPoint to, QString letGo)
        : m_thread([from, to, letGo] { drag(from, to, letGo); })
    {
    }
    ~Hand() { m_thread.join(); }
    Hand(const Hand &) = delete;
    Hand &operator=(const Hand &) = delete;

private:
    std::thread m_thread;

    static void drag(QPoint from, QPoint to, const QString &letGo)
    {
        using namespace std::chrono_literals;
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const auto fake = [&](std::uint8_t type, std::uint8_t detail, QPoint at) {
            xcb_test_fake_input(connection, type, detail, XCB_CURRENT_TIME, root,
                static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y()), 0);
            xcb_flush(connection);
        };
        fake(XCB_MOTION_NOTIFY, 0, from);
        std::this_thread::sleep_for(100ms);
        fake(XCB_BUTTON_PRESS, 1, from);
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            std::this_thread::sleep_for(30ms);
            fake(XCB_MOTION_NOTIFY, 0, from + (to - from) * i / steps);
        }
        // The X server hands the events over in order, so the window hears the target's yes
        // before the release.
        for (int i = 0; i < 300 && !QFile::exists(letGo); ++i) {
            std::this_thread::sleep_for(100ms);
            fake(XCB_MOTION_NOTIFY, 0, to + QPoint(i % 2, 0));
        }
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(100ms);
            fake(XCB_MOTION_NOTIFY, 0, to + QPoint(i % 2, 1));
        }
        fake(XCB_BUTTON_RELEASE, 1, to);
        // Xvfb now and then hands a faked release to nobody while Qt's drag holds the pointer;
        // a user would click again, and so does the hand.
        const QString received = letGo.chopped(5);
        for (int again = 0; again < 3; ++again) {
            for (int i = 0; i < 30 && !QFile::exists(received); ++i)
                std::this_thread::sleep_for(100ms);
            if (QFile::exists(received))
                break;
            fake(XCB_BUTTON_PRESS, 1, to);
            std::this_thread::sleep_for(50ms);
            fake(XCB_BUTTON_RELEASE, 1, to);
        }
        xcb_disconnect(connection);
    }
};

class DragDrop : public testing::Test
{
protected:
    QTemporaryDir runtime; // the user's runtime folder, where drags keep their files
    QTemporaryDir dir;
    QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;

    DragDrop()
    {
        form = std::make_unique<TForm1>(dialogs, codecs::StandardFormats());
        // Read at the first drag; the clipboard has been set up with the session's own.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        form->move(40, 40);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get(), PatientMilliseconds));
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get(), PatientMilliseconds));
    }
    ~DragDrop() override
    {
        form.reset();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }

    // Starts the drop target, waits until its window is up; empty output when it never is.
    bool StartTarget(QProcess &target, const QStringList &arguments)
    {
        target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        target.start(Peer, QStringList {"target"} + arguments);
        return WaitFor([&] {
            return target.canReadLine() || target.state() == QProcess::NotRunning;
        }) && target.readLine().trimmed() == "ready";
    }

    // Drags from the point (global) onto the window of the target writing to out; true when the
    // target took it.
    bool DragOnto(QProcess &target, const QString &out, QPoint from)
    {
        const QPoint onTarget(1000, 200);
        {
            Hand hand(from, onTarget, out + ".over");
            if (!WaitFor([&] { return target.state() == QProcess::NotRunning; }))
                return false;
        }
        return target.exitStatus() == QProcess::NormalExit && target.exitCode() == 0;
    }

    // Another program's drag of the files as the types onto the window, dropped at the point;
    // what the program heard back ("accepted", "refused").
    QString DropFromPeer(const QList<QPair<QString, QString>> &offers, QPoint at)
    {
        QStringList arguments {"source", QString::number(form->winId()),
            QString::number(form->mapToGlobal(at).x()), QString::number(form->mapToGlobal(at).y())};
        for (const auto &[type, file] : offers)
            arguments << "-t" << type << file;
        QProcess source;
        source.start(Peer, arguments);
        if (!WaitFor([&] { return source.state() == QProcess::NotRunning; }))
            return "no end";
        // The queued parking runs right after the drop.
        QCoreApplication::processEvents();
        return QString::fromLatin1(source.readAllStandardOutput()).trimmed();
    }

    QPoint ViewPoint() const { return form->TntImage1->mapToGlobal(QPoint(20, 20)); }
    QPoint CellPoint(int col, int row) const
    {
        const TRect cell = form->ThumbGrid1->CellRect(col, row);
        return form->ThumbGrid1->viewport()->mapToGlobal(
            QPoint((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2));
    }
};

} // namespace

TEST_F(DragDrop, ThePictureDraggedFromTheViewOrTheGridArrivesWhole)
{
    form->ParkAndShow(std::make_unique<TBitmap>(Pattern(120, 80, 0)));
    form->ParkAndShow(std::make_unique<TBitmap>(Pattern(90, 130, 50)));
    const QImage first = Rgb(form->ParkedImages->GetBitmap(0));
    const QImage second = Rgb(form->ParkedImages->GetBitmap(1));
    struct Case {
        const char *from;
        const char *receiver;
        QStringList arguments; // after the output file
    };
    const Case cases[] = {
        {"view", "PNG data", {"image/png"}},
        {"view", "files", {"text/uri-list"}},
        {"view", "a folder", {"image/png", "--xds", dir.path()}},
        {"grid", "PNG data", {"image/png"}},
        {"grid", "files", {"text/uri-list"}},
        {"grid", "a folder", {"image/png", "--xds", dir.path()}},
    };
    int caseNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.receiver);
        const bool fromGrid = std::string(c.from) == "grid";
        if (fromGrid != form->ThumbGrid1->isVisible())
            form->HUMBS1->trigger();
        QCoreApplication::processEvents();
        const QString out = dir.filePath(QStringLiteral("out%1").arg(++caseNumber));
        QStringList arguments {c.arguments.first(), out};
        arguments << c.arguments.mid(1);
        const QStringList before = QDir(dir.path()).entryList({"clipstow-*.png"});
        QProcess target;
        ASSERT_TRUE(StartTarget(target, arguments));
        ASSERT_TRUE(DragOnto(target, out, fromGrid ? CellPoint(0, 0) : ViewPoint()))
            << target.readAllStandardError().toStdString();
        const QImage expected = fromGrid ? first : second;
        QFile received(out);
        ASSERT_TRUE(received.open(QIODevice::ReadOnly));
        if (c.arguments.contains("--xds")) {
            EXPECT_EQ(received.readAll(), "S");
            const QStringList saved = QDir(dir.path()).entryList({"clipstow-*.png"});
            ASSERT_EQ(saved.size(), before.size() + 1);
            QString name;
            for (const QString &file : saved)
                name = before.contains(file) ? name : file;
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(Rgb(file.readAll()), expected);
        } else {
            EXPECT_EQ(Rgb(received.readAll()), expected);
        }
        // A drag picks nothing and parks nothing.
        EXPECT_EQ(form->ThumbGrid1->isVisible(), fromGrid);
        EXPECT_EQ(form->ParkedImages->Count(), 2);
        EXPECT_EQ(form->CurrentPos, 2);
    }
    // The files handed over lie in a private folder of the runtime folder and go with the
    // program.
    const QStringList folders = QDir(runtime.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QString folder = runtime.filePath(folders.first());
    EXPECT_EQ(QFile::permissions(folder) & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    EXPECT_EQ(QDir(folder).entryList({"clipstow-*.png"}).size(), 6) << "one file per drag";
    form.reset();
    EXPECT_FALSE(QFile::exists(folder));
}

TEST_F(DragDrop, DataAndFilesDroppedByAnotherProgramAreParked)
{
    const QString png = dir.filePath("a.png");
    writePng(png, Pattern(33, 21, 3));
    const QString second = dir.filePath("b.png");
    writePng(second, Pattern(12, 40, 7));
    const QString list = dir.filePath("list");
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QUrl::fromLocalFile(png).toEncoded() + "\r\n"
            + QUrl::fromLocalFile(second).toEncoded() + "\r\n");
    }
    const QString text = dir.filePath("text");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("words");
    }
    form->Watchclipboard1->trigger(); // off: a drop is parked all the same
    ASSERT_FALSE(form->ClipNote1->Active);

    EXPECT_EQ(DropFromPeer({{"text/plain", text}, {"image/png", png}}, QPoint(50, 50)), "accepted");
    ASSERT_EQ(form->ParkedImages->Count(), 1);
    EXPECT_EQ(Rgb(form->ParkedImages->GetBitmap(0)), Rgb(Pattern(33, 21, 3)));

    EXPECT_EQ(DropFromPeer({{"text/uri-list", list}}, QPoint(50, 50)), "accepted");
    // Files may be read off the window's thread.
    ASSERT_TRUE(WaitFor([&] { return form->ParkedImages->Count() == 3; }));
    EXPECT_EQ(Rgb(form->ParkedImages->GetBitmap(1)), Rgb(Pattern(33, 21, 3)));
    EXPECT_EQ(Rgb(form->ParkedImages->GetBitmap(2)), Rgb(Pattern(12, 40, 7)));
    EXPECT_EQ(form->CurrentPos, 3);

    EXPECT_EQ(DropFromPeer({{"text/plain", text}}, QPoint(50, 50)), "refused");
    EXPECT_EQ(form->ParkedImages->Count(), 3);
}

TEST_F(DragDrop, ADropWhileAModalBoxIsOpenIsRefused)
{
    const QString png = dir.filePath("a.png");
    writePng(png, Pattern(8, 8, 1));
    form->ParkAndShow(std::make_unique<TBitmap>(Pattern(5, 5, 0)));
    QString heard;
    dialogs.Queue([&](QDialog &box) {
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box, PatientMilliseconds));
        // Beside the box, on the window behind it.
        heard = DropFromPeer({{"image/png", png}}, QPoint(5, 5));
        box.hide();
        return static_cast<int>(QMessageBox::No);
    });
    form->Clearparkedimages1->trigger();
    EXPECT_EQ(heard, "refused");
    EXPECT_EQ(form->ParkedImages->Count(), 1);
    EXPECT_EQ(DropFromPeer({{"image/png", png}}, QPoint(5, 5)), "accepted");
    EXPECT_EQ(form->ParkedImages->Count(), 2);
}
