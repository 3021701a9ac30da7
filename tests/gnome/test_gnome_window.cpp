// The whole window against a headless GNOME Shell 43 with our extension: the window sits on an
// X server of its own and never has the shell's focus, the backend is chosen as at a start on
// GNOME's Wayland session (no data-control there, so the extension), and copies are made by the
// shell itself or by X11 programs on its Xwayland.
#include "app/Application.h"
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "components/clipboard/GnomeBackend.h"
#include "support/GnomeShellSession.h"
#include "support/ScriptedDialogs.h"
#include "support/XServer.h"

#include <QApplication>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

GnomeShellSession *shell = nullptr;
const QString Uuid = QString::fromLatin1(GnomeExtensionUuid);
const QString Marker = QStringLiteral("application/x-clipstow-owner");

bool WaitFor(const std::function<bool()> &condition, int milliseconds = 8000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Settle(int milliseconds = 800)
{
    WaitFor([] { return false; }, milliseconds);
}

QByteArray Encoded(int w, int h, QRgb colour, const char *format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Ready once the extension's object is on the bus (the shell loads it after calling it enabled).
bool ExtensionReady()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(GnomeShellName),
        QString::fromLatin1(GnomeObjectPath), QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    return reply.type() == QDBusMessage::ReplyMessage
        && reply.arguments().value(0).toString().contains(QString::fromLatin1(GnomeInterface));
}

class GnomeWindow : public testing::Test
{
protected:
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    QTemporaryDir dir;

    void SetUp() override
    {
        ASSERT_TRUE(shell && shell->Running()) << "headless gnome-shell did not start";
        ASSERT_TRUE(WaitFor(ExtensionReady)) << "the extension is not running in the shell";
    }
    void TearDown() override { form.reset(); }

    void Start()
    {
        form = std::make_unique<TForm1>(dialogs, codecs::StandardFormats());
        form->show();
        Settle(300);
    }
    int Parked() const { return form->ParkedImages->Count(); }
    int ShownWidth() const { return form->TntImage1->Picture.Bitmap().Width(); }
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
    Settle();
    EXPECT_EQ(Parked(), 4);
    EXPECT_EQ(form->sbarPanel0->text(), "4 of 4");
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
    Settle();
    // Another program reads it, here an X11 one through the shell's Xwayland.
    const QImage pasted = QImage::fromData(
        shell->OnXwayland({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}));
    EXPECT_EQ(pasted.size(), QSize(21, 7));
    EXPECT_EQ(pasted.pixel(20, 6), 0xFF00C000u);
    Settle();
    EXPECT_EQ(Parked(), 1) << "our own copy came back";
    EXPECT_EQ(form->sbarPanel0->text(), "1 of 1");
    EXPECT_TRUE(form->ClipNote1->Active);

    ASSERT_TRUE(shell->SetClipboard("image/png", Encoded(22, 7, 0xFF00C000, "PNG")));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 2; }));
}

TEST_F(GnomeWindow, OwnersExitParksNothing)
{
    Start();
    const pid_t owner = shell->StartOnXwayland(
        {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i"},
        Encoded(31, 5, 0xFF808080, "PNG"));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 1; }, 10000));
    EXPECT_EQ(ShownWidth(), 31);

    // GNOME takes the clipboard over with its own copy of the same picture.
    kill(owner, SIGTERM);
    waitpid(owner, nullptr, 0);
    Settle(1500);
    EXPECT_TRUE(shell->ClipboardTypes().contains("image/png")) << "the shell kept the content";
    EXPECT_EQ(Parked(), 1);
    EXPECT_EQ(form->sbarPanel0->text(), "1 of 1");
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
    ASSERT_TRUE(WaitFor(ExtensionReady));
    dialogs.shown.clear();
    Start();
    EXPECT_EQ(form->ClipNote1->BackendName(), "gnome");
    ASSERT_TRUE(shell->SetClipboard("image/png", Encoded(9, 3, 0xFF0000FF, "PNG")));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 1; }));
    EXPECT_TRUE(dialogs.shown.empty());
}

// Xvfb for the window, then the shell on its private bus before anything opens the bus.
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--gtest_list_tests") {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            QApplication app(argc, argv);
            testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    XServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 2;
    }
    unsetenv("QT_QPA_PLATFORM");
    QApplication app(argc, argv);
    SetUpApplication();
    GnomeShellSession session(GNOME_EXTENSION_LEGACY);
    const std::string socket = session.WaylandSocket();
    if (!session.Running() || socket.empty()) {
        std::fprintf(stderr, "headless gnome-shell did not start\n");
        return 2;
    }
    shell = &session;
    // A GNOME Wayland session as Clipstow sees it at start.
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
