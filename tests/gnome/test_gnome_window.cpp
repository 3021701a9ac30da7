// SPDX-License-Identifier: GPL-3.0-or-later
// The whole window against a headless GNOME Shell 43 with our extension: the window sits on an
// X server of its own and never has the shell's focus, the backend is chosen as at a start on
// GNOME's Wayland session (no data-control there, so the extension), and copies are made by the
// shell itself or by X11 programs on its Xwayland.
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "components/clipboard/GnomeBackend.h"
#include "support/GnomeShellSession.h"
#include "support/ScriptedDialogs.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/WindowSession.h"
#include "support/WindowTestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

namespace {

GnomeShellSession *shell = nullptr;
const QString Uuid = QString::fromLatin1(GnomeExtensionUuid);
const QString Marker = QStringLiteral("application/x-clipstow-owner");

class GnomeWindow : public testing::Test
{
protected:
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    QTemporaryDir dir;
    std::vector<QStringList> changes; // the targets of each change the window was told of

    void SetUp() override
    {
        ASSERT_TRUE(shell && shell->Running()) << "headless gnome-shell did not start";
        ASSERT_TRUE(WaitFor([] { return shell->ExtensionReady(); }))
            << "the extension is not running in the shell";
    }
    void TearDown() override { form.reset(); }

    void Start()
    {
        form = std::make_unique<TForm1>(dialogs, codecs::StandardFormats());
        const auto capture = form->ClipNote1->OnClipboardChange;
        form->ClipNote1->OnClipboardChange = [this, capture](QObject *sender) {
            changes.push_back(form->ClipNote1->Snapshot()->targets);
            capture(sender);
        };
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), PatientMilliseconds));
    }
    int Parked() const { return form->ParkedImages->Count(); }
    int ShownWidth() const { return form->TntImage1->Picture.Bitmap().Width(); }
    // A copy that must be parked next: once it is, whatever came before it has been handled.
    void ExpectParkedNext(int width, int parked)
    {
        ASSERT_TRUE(shell->SetClipboard("image/png", Encoded(width, 3, 0xFF00C000, "PNG")));
        ASSERT_TRUE(WaitFor([&] { return LastParkedWidth(*form) == width; }));
        EXPECT_EQ(Parked(), parked);
    }
};

} // namespace

TEST_F(GnomeWindow, UnfocusedCopiesAreParkedInOrderAndTextChangesNothing)
{
    Start();
    ASSERT_EQ(form->ClipNote1->BackendName(), "gnome");
    EXPECT_TRUE(dialogs.shown.empty()) << "no notice where the extension answers";

    const QString red = dir.filePath("red.png");
    const QString blue = dir.filePath("blue.bmp");
    QImage(13, 4, QImage::Format_RGB32).save(red, "PNG");
    QImage(14, 4, QImage::Format_RGB32).save(blue, "BMP");
    const QByteArray uris = QUrl::fromLocalFile(red).toEncoded() + "\r\n"
        + QUrl::fromLocalFile(blue).toEncoded() + "\r\n";

    ASSERT_TRUE(shell->SetClipboard("image/png", Encoded(11, 4, 0xFF2080C0, "PNG")));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 1; }));
    ASSERT_TRUE(shell->SetClipboard("image/bmp", Encoded(12, 4, 0xFFFF1010, "BMP")));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 2; }));
    ASSERT_TRUE(shell->SetClipboard("text/uri-list", uris));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 4; }));
    EXPECT_EQ(form->sbarPanel0->text(), "4 of 4");

    ASSERT_TRUE(shell->SetClipboard("text/plain;charset=utf-8", "only words"));
    ASSERT_NO_FATAL_FAILURE(ExpectParkedNext(15, 5));
    EXPECT_EQ(form->sbarPanel0->text(), "5 of 5");
    EXPECT_TRUE(dialogs.shown.empty());

    const int widths[] = {11, 12, 13, 14};
    for (int k = 1; k <= 4; ++k) {
        form->ShowParkedImage(k);
        EXPECT_EQ(ShownWidth(), widths[k - 1]) << "parked image " << k;
    }
    form->ShowParkedImage(2);
    EXPECT_EQ(form->TntImage1->Picture.Bitmap().Pixel(0, 0), 0xFF1010u);
}

TEST_F(GnomeWindow, EnterCopiesBackReadablyAndItIsNotParkedAgain)
{
    Start();
    ASSERT_TRUE(shell->SetClipboard("image/png", Encoded(21, 7, 0xFF00C000, "PNG")));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 1; }));

    form->FormKeyDown(13);
    // The copy-back is in place once the window is told of a change that carries our marker.
    ASSERT_TRUE(WaitFor([&] { return !changes.empty() && changes.back().contains(Marker); }));
    // Another program reads it, here an X11 one through the shell's Xwayland.
    const QImage pasted = QImage::fromData(
        shell->OnXwayland({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}));
    EXPECT_EQ(pasted.size(), QSize(21, 7));
    EXPECT_EQ(pasted.pixel(20, 6), 0xFF00C000u);
    EXPECT_TRUE(form->ClipNote1->Active);

    // Someone else's copy afterwards is parked next: our own did not come back.
    ASSERT_NO_FATAL_FAILURE(ExpectParkedNext(22, 2));
    EXPECT_EQ(form->sbarPanel0->text(), "2 of 2");
}

TEST_F(GnomeWindow, OwnersExitParksNothing)
{
    Start();
    ASSERT_TRUE(shell->NoteClipboardOwners());
    const pid_t owner = shell->StartOnXwayland(
        {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i"},
        Encoded(31, 5, 0xFF808080, "PNG"));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 1; }));
    EXPECT_EQ(ShownWidth(), 31);

    // GNOME takes the clipboard over with its own copy of the same picture.
    kill(owner, SIGTERM);
    waitpid(owner, nullptr, 0);
    ASSERT_TRUE(WaitFor([] { return shell->KeptClipboardOfDepartedOwner(); }));
    EXPECT_TRUE(shell->ClipboardTypes().contains("image/png")) << "the shell kept the content";
    ASSERT_NO_FATAL_FAILURE(ExpectParkedNext(32, 2));
    EXPECT_EQ(form->sbarPanel0->text(), "2 of 2");
}

TEST_F(GnomeWindow, StartedBeforeTheExtensionIsReadySaysHowAndStartedAfterCaptures)
{
    ASSERT_TRUE(shell->SetExtensionEnabled(Uuid, false));
    ASSERT_TRUE(WaitFor([] { return shell->ExtensionState(Uuid) != 1; }));
    Start();
    EXPECT_EQ(form->ClipNote1->BackendName(), "qt");
    EXPECT_TRUE(form->ClipNote1->SeesOnlyWhenActive());
    ASSERT_TRUE(WaitFor([&] { return !dialogs.shown.empty(); }));
    EXPECT_EQ(dialogs.shown.front().objectName, "ClipboardLimited");
    EXPECT_TRUE(dialogs.shown.front().text.contains("gnome-extensions enable " + Uuid));
    form.reset();

    ASSERT_TRUE(shell->SetExtensionEnabled(Uuid, true));
    ASSERT_TRUE(WaitFor([] { return shell->ExtensionReady(); }));
    dialogs.shown.clear();
    Start();
    EXPECT_EQ(form->ClipNote1->BackendName(), "gnome");
    ASSERT_TRUE(shell->SetClipboard("image/png", Encoded(9, 3, 0xFF0000FF, "PNG")));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 1; }));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(GnomeWindow, ANameHeldByAnotherProcessIsSaidInTheNotice)
{
    // Any process may take Clipstow's name first; the extension then serves it, not us.
    QDBusConnection holder
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("name-holder"));
    const QString name = QString::fromLatin1(GnomeClipstowName);
    ASSERT_EQ(holder.interface()->registerService(name).value(),
        QDBusConnectionInterface::ServiceRegistered);
    Start();
    holder.interface()->unregisterService(name);
    QDBusConnection::disconnectFromBus(holder.name());

    EXPECT_EQ(form->ClipNote1->BackendName(), "qt");
    ASSERT_TRUE(WaitFor([&] { return !dialogs.shown.empty(); }));
    EXPECT_EQ(dialogs.shown.front().objectName, "ClipboardLimited");
    EXPECT_TRUE(dialogs.shown.front().text.contains("Another program holds Clipstow's name"))
        << dialogs.shown.front().text.toStdString();
    EXPECT_TRUE(dialogs.shown.front().text.contains(name));
    EXPECT_FALSE(dialogs.shown.front().text.contains("gnome-extensions enable"))
        << "the extension is on: enabling it is no help";
}

// Xvfb for the window, then the shell on its private bus before anything opens the bus.
int main(int argc, char **argv)
{
    if (int status = 0; ListedTestsOnly(argc, argv, status))
        return status;
    return RunOnGnome(argc, argv, [&](GnomeShellSession &session) {
        shell = &session;
        return RunAllTests(argc, argv);
    });
}
