// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "app/ErrorReport.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "codecs/Formats.h"
#include "support/QtPrinters.h"
#include "support/ScriptedDialogs.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The title the X server holds for a window, as a window manager or task bar reads it.
QString XTitle(const QWidget &window)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window.winId()), "-notype", "_NET_WM_NAME"});
    if (!xprop.waitForFinished(5000))
        return "xprop did not answer";
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype open = line.indexOf('"');
    return open < 0 ? line : line.mid(open + 1, line.lastIndexOf('"') - open - 1);
}

// Shows each box and dialog for real on the X server, notes the title it got there, and
// closes it with a cancel.
class TitleReader : public DialogSeam
{
public:
    QStringList titles;

    int Run(QDialog &dialog) override
    {
        dialog.show();
        const bool exposed = QTest::qWaitForWindowExposed(&dialog, PatientMilliseconds);
        titles << (exposed ? XTitle(dialog) : "never shown");
        dialog.hide();
        return QDialog::Rejected;
    }
};

class Window : public testing::Test
{
protected:
    ScriptedDialogs dialogs;
    TForm1 form {dialogs, codecs::StandardFormats()};

    Window()
    {
        SetUpApplication();
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form, PatientMilliseconds));
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form, PatientMilliseconds));
        for (int width : {11, 22, 33})
            form.ParkAndShow(std::make_unique<TBitmap>(width, 10, PixelFormat::pf24bit));
        form.ShowParkedImage(2);
    }

    // Keys and clicks are handled in the order they come: a key that must change nothing is
    // checked by one after it that does change something.
    void Key(Qt::Key key) { QTest::keyClick(form.windowHandle(), key); }
    bool Shows(int position)
    {
        return WaitFor([&] { return form.CurrentPos == position; });
    }
    void ClickCell(int col, int row)
    {
        const TRect cell = form.ThumbGrid1->CellRect(col, row);
        QTest::mouseClick(form.ThumbGrid1->viewport(), Qt::LeftButton, Qt::NoModifier,
            QPoint((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2));
    }
};

} // namespace

TEST_F(Window, TheShownGridLeavesTheKeysToTheViewUntilItIsClicked)
{
    // "Thumb View" chosen in the pop-up menu, then a visit to another window and back.
    form.TntPopupMenu1->popup(form.mapToGlobal(QPoint(50, 50)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.TntPopupMenu1, PatientMilliseconds));
    QTest::mouseClick(form.TntPopupMenu1, Qt::LeftButton, Qt::NoModifier,
        form.TntPopupMenu1->actionGeometry(form.HUMBS1).center());
    ASSERT_TRUE(WaitFor([&] { return form.ThumbGrid1->isVisible(); }));
    EXPECT_FALSE(form.ThumbGrid1->hasFocus());
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, PatientMilliseconds));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, PatientMilliseconds));
    EXPECT_FALSE(form.ThumbGrid1->hasFocus());
    // The current cell carries the highlight fill, not a focus frame.
    const QImage grid = form.ThumbGrid1->viewport()->grab().toImage();
    EXPECT_EQ(grid.pixelColor(1, 1), form.ThumbGrid1->palette().color(QPalette::Highlight));

    Key(Qt::Key_Up); // steps the view behind the grid
    EXPECT_TRUE(Shows(3));
    EXPECT_TRUE(form.ThumbGrid1->isVisible());
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    EXPECT_TRUE(Shows(1));

    ClickCell(4, 0); // an empty cell: the grid stays, now with the focus
    EXPECT_TRUE(WaitFor([&] { return form.ThumbGrid1->hasFocus(); }));
    EXPECT_EQ(form.CurrentPos, 1);
    EXPECT_TRUE(form.ThumbGrid1->isVisible());
}

TEST_F(Window, AfterAThumbnailPickTheKeysStepTheViewAgain)
{
    form.HUMBS1->trigger();
    ASSERT_TRUE(WaitFor([&] { return form.ThumbGrid1->isVisible(); }));
    ClickCell(2, 0);
    ASSERT_TRUE(WaitFor([&] { return !form.ThumbGrid1->isVisible(); }));
    EXPECT_EQ(form.CurrentPos, 3);

    // Keys the hidden grid would take change nothing; Up and Down step again. Down after them
    // lands on 2 only if none of them moved the view.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Home, Qt::Key_End, Qt::Key_Right})
        Key(key);
    EXPECT_EQ(form.CurrentPos, 3);
    Key(Qt::Key_Down);
    EXPECT_TRUE(Shows(2));
    Key(Qt::Key_Up);
    EXPECT_TRUE(Shows(3));

    // Shown again, the grid waits for a click before it takes the keys.
    form.HUMBS1->trigger();
    ASSERT_TRUE(WaitFor([&] { return form.ThumbGrid1->isVisible(); }));
    EXPECT_FALSE(form.ThumbGrid1->hasFocus());
    Key(Qt::Key_Down);
    EXPECT_TRUE(Shows(2));
    EXPECT_TRUE(form.ThumbGrid1->isVisible());
}

TEST_F(Window, TheMenuKeyAndShiftF10OpenTheMenuAtTheView)
{
    const QPoint atView = form.TntImage1->mapToGlobal(form.TntImage1->rect().center());
    // Opens the menu with the key, checks where, and closes it again; false if it did not open.
    const auto opensAtView = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(form.windowHandle(), key, modifiers);
        if (!WaitFor([&] { return form.TntPopupMenu1->isVisible(); }, 2000))
            return false;
        EXPECT_EQ(form.TntPopupMenu1->pos(), atView);
        QTest::keyClick(form.TntPopupMenu1, Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([&] { return !form.TntPopupMenu1->isVisible(); }));
        return true;
    };
    EXPECT_TRUE(opensAtView(Qt::Key_Menu, Qt::NoModifier));
    EXPECT_TRUE(opensAtView(Qt::Key_F10, Qt::ShiftModifier));
    EXPECT_FALSE(opensAtView(Qt::Key_F10, Qt::NoModifier));
    EXPECT_TRUE(form.Saveimages1->isEnabled());
    EXPECT_EQ(form.CurrentPos, 2); // none of them stepped

    // With the grid shown and holding the focus, the same menu, with the grid's enabling.
    form.HUMBS1->trigger();
    ASSERT_TRUE(WaitFor([&] { return form.ThumbGrid1->isVisible(); }));
    ClickCell(4, 0);
    ASSERT_TRUE(WaitFor([&] { return form.ThumbGrid1->hasFocus(); }));
    EXPECT_TRUE(opensAtView(Qt::Key_Menu, Qt::NoModifier));
    EXPECT_FALSE(form.Saveimages1->isEnabled());
    EXPECT_TRUE(form.HUMBS1->isEnabled());
    EXPECT_TRUE(form.ThumbGrid1->isVisible());
    EXPECT_EQ(form.CurrentPos, 2);
}

TEST(WindowTitles, EveryBoxAndDialogIsTitledExactlyAsDesigned)
{
    SetUpApplication();
    TitleReader reader;
    TForm1 form(reader, codecs::StandardFormats());
    TForm2 form2(form, reader);
    form.Form2 = &form2;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, PatientMilliseconds));
    form.ParkAndShow(std::make_unique<TBitmap>(4, 3, PixelFormat::pf24bit));

    form.Clearparkedimages1->trigger();
    ShowErrorBox(reader, &form, "Broken");
    form.Saveparkedimages1->trigger();
    form2.TntButton1Click();
    form.Saveimages1->trigger();
    EXPECT_EQ(reader.titles,
        QStringList({"Confirm", "Clipstow", "Save parked images", "Select folder to save images",
            "Save As"}));
    EXPECT_EQ(XTitle(form), "Clipstow");
}
