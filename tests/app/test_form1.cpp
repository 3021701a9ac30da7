// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"
#include "support/WaitFor.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QWheelEvent>

namespace {

// Sends a vertical wheel turn of delta units straight to the widget. In Qt's units, 120 is one
// notch.
void SendWheel(QWidget *target, int delta)
{
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

// Sends a close request straight to the form and reports whether the form's handler accepted it.
// The test can therefore ask repeatedly with the same form.
bool CloseAccepted(TForm1 &form)
{
    QCloseEvent event;
    QCoreApplication::sendEvent(&form, &event);
    return event.isAccepted();
}

} // namespace

using Form1 = FormFixture;

TEST_F(Form1, StartsAsTheWindowIsDesigned)
{
    EXPECT_EQ(form->windowTitle(), "Clipstow");
    EXPECT_EQ(form->size(), QSize(401, 325));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form->ThumbGrid1->isVisible());
    EXPECT_TRUE(form->ClipNote1->Active);
    EXPECT_EQ(form->ParkedImages->Count(), 0);
    EXPECT_EQ(form->CurrentPos, 0);

    // Each entry gives the object name, caption and tag. Items tagged 999 are the ones the next
    // test finds disabled while the grid shows. The separator, Thumb View and EXIT carry 0.
    const std::tuple<const char *, const char *, int> items[] = {
        {"Rotateimageright1", "Rotate image right", 999},
        {"Rotateimageleft1", "Rotate image left", 999},
        {"Resize1", "Resize image", 999},
        {"Parkthisimage1", "Park this image", 999},
        {"Reloadimage1", "Reload image", 999},
        {"Replacestowboximage1", "Replace parked image", 999},
        {"Removeimage1", "Remove parked image", 999},
        {"Clearparkedimages1", "Clear parked images", 999},
        {"N1", "", 0},
        {"HUMBS1", "Thumb View", 0},
        {"Saveimages1", "Save image", 999},
        {"Saveparkedimages1", "Save parked images", 999},
        {"Watchclipboard1", "Watch clipboard", 999},
        {"EXIT1", "EXIT", 0},
    };
    const QList<QAction *> actions = form->TntPopupMenu1->actions();
    // The loop indexes items by position, so the menu must hold exactly these 14 actions in this
    // order.
    ASSERT_EQ(actions.size(), 14);
    for (int i = 0; i < 14; ++i) {
        const auto &[name, caption, tag] = items[i];
        EXPECT_EQ(actions[i]->objectName(), name);
        EXPECT_EQ(actions[i]->text(), caption);
        EXPECT_EQ(TForm1::Tag(actions[i]), tag);
    }
    EXPECT_TRUE(form->N1->isSeparator());
    EXPECT_TRUE(form->Watchclipboard1->isChecked());
    EXPECT_EQ(form->sd1->defaultSuffix(), "bmp");
    EXPECT_EQ(form->sd1->nameFilters(),
        QStringList({"Windows Bitmap(*.bmp)", "JPEG Image (*.jpg)", "PNGImage (*.png)"}));
}

TEST_F(Form1, PopupDisablesImageCommandsOnlyWhileTheGridShows)
{
    form->show();
    form->ThumbGrid1->show();
    // Runs the popup handler, which sets each item's enabled state from whether the grid is
    // visible.
    form->TntPopupMenu1Popup();
    QStringList enabled;
    for (QAction *item : form->TntPopupMenu1->actions()) {
        if (item->isEnabled() && !item->isSeparator())
            enabled << item->text();
    }
    EXPECT_EQ(enabled, QStringList({"Thumb View", "EXIT"}));
    form->ThumbGrid1->hide();
    form->TntPopupMenu1Popup();
    // With the grid hidden, every item, the separator included, is enabled again.
    for (QAction *item : form->TntPopupMenu1->actions())
        EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
}

TEST_F(Form1, ClosingWithNothingParkedAsksNothing)
{
    EXPECT_TRUE(CloseAccepted(*form));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Form1, ClosingWithParkedImagesAsksAndOnlyYesCloses)
{
    ParkWidths({30, 40});
    // ShowParkedImage counts from 1: this shows the 30-wide first entry, and CurrentPos becomes 1.
    form->ShowParkedImage(1);
    using Press = std::function<void(ScriptedDialogs &)>;
    // No and Escape keep the window open. Enter closes it as Yes does, so the box's default answer
    // is Yes.
    const std::tuple<const char *, Press, bool> answers[] = {
        {"No", [](ScriptedDialogs &d) { d.Press("&No"); }, false},
        {"Esc", [](ScriptedDialogs &d) { d.PressEscape(); }, false},
        {"Enter", [](ScriptedDialogs &d) { d.PressEnter(); }, true},
        {"Yes", [](ScriptedDialogs &d) { d.Press("&Yes"); }, true},
    };
    for (const auto &[name, press, closes] : answers) {
        SCOPED_TRACE(name);
        // The answer is queued before the close request, so it is waiting when the box opens.
        press(dialogs);
        EXPECT_EQ(CloseAccepted(*form), closes);
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown.back().title, "Confirm");
        EXPECT_EQ(dialogs.shown.back().text, "Parked images will be lost. Continue?");
        EXPECT_EQ(dialogs.shown.back().icon, QMessageBox::Question);
        // Whatever the answer, the list, the position and the shown picture stay unchanged.
        EXPECT_EQ(form->ParkedImages->Count(), 2);
        EXPECT_EQ(form->CurrentPos, 1);
        EXPECT_EQ(ShownWidth(), 30);
    }
}

TEST_F(Form1, ParkingShowsTheNewEntryAndTheStatusFollows)
{
    form->show(); // the first resize refreshes the status line
    EXPECT_EQ(Panel0(), "0 of 0");
    EXPECT_EQ(Panel1(), "  0 x 0 [0 x 0] pixels");
    // The 1000 x 500 picture is scaled to the view's 401 width. 500 * 401 / 1000 = 200.5, which
    // the status shows as 200.
    form->TntImage1->resize(401, 300);
    form->ParkAndShow(Solid(1000, 500));
    EXPECT_EQ(form->CurrentPos, 1);
    EXPECT_EQ(Panel0(), "1 of 1");
    EXPECT_EQ(Panel1(), "  401 x 200 [1000 x 500] pixels");
    // The view holds its own copy that shares the parked pixels.
    const TBitmap &shown = form->TntImage1->Picture.Bitmap();
    EXPECT_NE(&shown, &form->ParkedImages->GetBitmap(0));
    EXPECT_TRUE(shown.SharesPixelsWith(form->ParkedImages->GetBitmap(0)));
}

TEST_F(Form1, KeysAndWheelStepWithoutWrapping)
{
    form->show();
    ParkWidths({11, 22, 33});
    // Starting from the middle entry, Up moves forward and Down moves back.
    form->ShowParkedImage(2);
    QTest::keyClick(form.get(), Qt::Key_Up);
    EXPECT_EQ(form->CurrentPos, 3);
    EXPECT_EQ(Panel0(), "3 of 3");
    // At the last entry, Up leaves the position at 3 rather than wrapping to 1.
    QTest::keyClick(form.get(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(form->CurrentPos, 3);
    QTest::keyClick(form.get(), Qt::Key_Down);
    QTest::keyClick(form.get(), Qt::Key_Down);
    EXPECT_EQ(ShownWidth(), 11);
    // A third Down at the first entry leaves the position at 1.
    QTest::keyClick(form.get(), Qt::Key_Down);
    EXPECT_EQ(form->CurrentPos, 1);

    SendWheel(form.get(), -120); // towards the user: back, but already first
    EXPECT_EQ(form->CurrentPos, 1);
    SendWheel(form.get(), 120);
    EXPECT_EQ(form->CurrentPos, 2);
    SendWheel(form.get(), 60); // half a notch does nothing yet
    EXPECT_EQ(form->CurrentPos, 2);
    // The two half notches add up to one notch, which moves the position from 2 to 3.
    SendWheel(form.get(), 60);
    EXPECT_EQ(form->CurrentPos, 3);
    // Two notches at the last entry still leave the position at 3. The status then shows the
    // 33-wide third entry at its own size.
    SendWheel(form.get(), 240);
    EXPECT_EQ(form->CurrentPos, 3);
    EXPECT_EQ(Panel1(), "  33 x 10 [33 x 10] pixels");
}

TEST_F(Form1, KeysDoNothingWithAnEmptyListOrWhenAChildHasTheFocus)
{
    form->show();
    QTest::keyClick(form.get(), Qt::Key_Up);
    QTest::keyClick(form.get(), Qt::Key_Return);
    SendWheel(form.get(), 120);
    EXPECT_EQ(form->CurrentPos, 0);
    EXPECT_EQ(Panel0(), "0 of 0");

    // Parking two entries shows the last one, so the position is 2.
    ParkWidths({11, 22});
    auto *edit = new QLineEdit(form.get());
    edit->show();
    edit->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // The event goes straight to the form while the line edit holds the focus; the position must
    // stay at 2.
    QCoreApplication::sendEvent(form.get(), &down);
    EXPECT_EQ(form->CurrentPos, 2);
}

TEST_F(Form1, ResizingRefreshesTheDisplayedSize)
{
    form->show();
    form->ParkAndShow(Solid(300, 200));
    EXPECT_EQ(Panel1(), "  300 x 200 [300 x 200] pixels");
    // The image view follows the form's width once the resize event has been processed. 200 * 201
    // / 300 = 134 gives the displayed height.
    form->resize(201, 325);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->TntImage1->width(), 201);
    EXPECT_EQ(Panel1(), "  201 x 134 [300 x 200] pixels");
}

TEST_F(Form1, WatchClipboardTogglesCapturingAndItsCheckMark)
{
    // Each trigger flips capturing and the menu check mark together.
    form->Watchclipboard1->trigger();
    EXPECT_FALSE(form->ClipNote1->Active);
    EXPECT_FALSE(form->Watchclipboard1->isChecked());
    form->Watchclipboard1->trigger();
    EXPECT_TRUE(form->ClipNote1->Active);
    EXPECT_TRUE(form->Watchclipboard1->isChecked());
}

TEST_F(Form1, OnlyTheRealArrowAndEnterKeysAct)
{
    form->show();
    ParkWidths({11, 22, 33});
    // Qt's codes for "(" and "&" are the same numbers as the virtual keys Down and Up, and that
    // of "\r" as the one of Enter.
    const std::tuple<Qt::Key, Qt::KeyboardModifiers, int> cases[] = {
        {Qt::Key_ParenLeft, Qt::ShiftModifier, 2},
        {Qt::Key_Ampersand, Qt::ShiftModifier, 2},
        {Qt::Key_Down, Qt::KeypadModifier, 1},
        {Qt::Key_Up, Qt::KeypadModifier, 3},
        {Qt::Key_Down, Qt::NoModifier, 1},
    };
    for (const auto &[key, modifiers, shown] : cases) {
        SCOPED_TRACE(key);
        // Every case starts again from entry 2, so Down shows 1, Up shows 3, and an ignored key
        // leaves 2.
        form->ShowParkedImage(2);
        QTest::keyClick(form.get(), key, modifiers);
        EXPECT_EQ(form->CurrentPos, shown);
    }
    // Enter copies the shown image back; a key whose code is 13 but is no Enter does not.
    const auto copied = [] {
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        return mime && mime->hasFormat("image/png");
    };
    QGuiApplication::clipboard()->clear();
    // A key press with code 13 and the text "\r" must not start a copy-back. CopyBackPending
    // confirms that nothing was queued.
    QKeyEvent carriageReturn(QEvent::KeyPress, 13, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(form.get(), &carriageReturn);
    EXPECT_FALSE(form->CopyBackPending());
    EXPECT_FALSE(copied());
    QTest::keyClick(form.get(), Qt::Key_Enter, Qt::KeypadModifier);
    // The copy-back runs asynchronously, so the test polls until the PNG is on the clipboard.
    EXPECT_TRUE(WaitFor(copied));
    // Copying back must not park the image again.
    EXPECT_EQ(form->ParkedImages->Count(), 3);
}

// The copy-back is encoded off the window's thread: Enter returns before the bytes exist, they
// arrive as the shown picture was at Enter, and a copy another program makes meanwhile is newer
// and stays on the clipboard.
TEST_F(Form1, ACopyBackIsEncodedAsideAndANewerCopyWins)
{
    form->show();
    ParkWidths({40});
    const auto png = [] {
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        return mime ? mime->data("image/png") : QByteArray();
    };
    QGuiApplication::clipboard()->clear();
    // Code 13 makes FormKeyDown take the Enter path, which starts the copy-back.
    form->FormKeyDown(13);
    EXPECT_TRUE(png().isEmpty()) << "encoded on the window's thread";
    form->Rotateimageright1->trigger(); // after Enter: not what goes back
    ASSERT_TRUE(WaitFor([&] { return !png().isEmpty(); }));
    // 40 x 10 is the picture before the rotation. The turned picture would be 10 x 40.
    EXPECT_EQ(QImage::fromData(png(), "PNG").size(), QSize(40, 10));
    EXPECT_EQ(form->ParkedImages->Count(), 1);

    QGuiApplication::clipboard()->clear();
    form->FormKeyDown(13);
    // A newer clipboard write, made while the encoding is still pending.
    QGuiApplication::clipboard()->setText(QStringLiteral("copied elsewhere just after"));
    ASSERT_TRUE(WaitFor([&] { return !form->CopyBackPending(); }));
    QCoreApplication::processEvents(); // the finished encoding's offer, which must stand down
    // The finished encoding must not replace the newer text: no PNG is offered, and the text is
    // still there.
    EXPECT_TRUE(png().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "copied elsewhere just after");
}
