// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/clipboard/GnomeBackend.h"
#include "components/clipboard/XClipboardServer.h"
#include "support/BackendRecorder.h"
#include "support/GnomeShellSession.h"
#include "support/WaitFor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QSet>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QString Uuid = QString::fromLatin1(GnomeExtensionUuid);
const QString Marker = QStringLiteral("application/x-clipstow-owner");
const QStringList Wanted {"image/png", "image/bmp", "text/uri-list"};

// Tiny but real headers: the backend never decodes, the bytes only have to survive the trip.
const QByteArray Png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-png", 20);
const QByteArray Bmp("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0-bmp", 18);
const QByteArray UriList("file:///tmp/one.png\r\nfile:///tmp/two.jpg\r\n");

// A GNOME backend whose chooser asks for whichever of Wanted are offered.
struct Recorder : BackendRecorder {
    explicit Recorder(std::unique_ptr<ClipboardBackend> made = MakeGnomeBackend())
        : BackendRecorder(std::move(made))
    { }
    void Start() { BackendRecorder::Start(Wanted); }
};

// A method call to the extension from a connection of its own, as any other program could make.
QProcess *Gdbus(const QStringList &arguments)
{
    auto *process = new QProcess;
    process->start(QStringLiteral("gdbus"),
        QStringList {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
            QStringLiteral("org.gnome.Shell"), QStringLiteral("--object-path"),
            QString::fromLatin1(GnomeObjectPath), QStringLiteral("--method")}
            + arguments);
    process->waitForFinished(10000);
    return process;
}

// Makes something whose X connection is on the shell's Xwayland. That server listens only inside
// the shell's network namespace (the tests' shell has its own), which this thread joins while
// `make` connects; the connection then works from any thread.
template <typename Made>
std::unique_ptr<Made> OnXwaylandNetwork(
    const GnomeShellSession &shell, std::unique_ptr<Made> (*make)())
{
    const auto text = [&](const char *script) {
        return shell.Eval(QString::fromLatin1(script)).value_or(QString()).remove('"');
    };
    const QString pid = text("new imports.gi.Gio.Credentials().get_unix_pid()");
    const QString display = text("imports.gi.GLib.getenv('DISPLAY')");
    const QString xauthority = text("imports.gi.GLib.getenv('XAUTHORITY')");
    const int theirs = open(("/proc/" + pid.toStdString() + "/ns/net").c_str(), O_RDONLY);
    const int ours = open("/proc/thread-self/ns/net", O_RDONLY);
    if (pid.isEmpty() || display.isEmpty() || theirs < 0 || ours < 0 || setns(theirs, CLONE_NEWNET))
        return nullptr;
    const QByteArray oldDisplay = qgetenv("DISPLAY"), oldXauthority = qgetenv("XAUTHORITY");
    qputenv("DISPLAY", display.toUtf8());
    qputenv("XAUTHORITY", xauthority.toUtf8());
    auto made = make();
    const bool back = setns(ours, CLONE_NEWNET) == 0;
    close(theirs);
    close(ours);
    qputenv("DISPLAY", oldDisplay);
    qputenv("XAUTHORITY", oldXauthority);
    return back ? std::move(made) : nullptr;
}

// Clipstow as it starts on a GNOME session: its X connection on the shell's Xwayland.
std::unique_ptr<ClipboardBackend> MakeOnXwayland(const GnomeShellSession &shell)
{
    return OnXwaylandNetwork(shell, &MakeGnomeBackend);
}

// Wayland programs read the clipboard only with the keyboard focus, and a headless shell has no
// keyboard: a remote desktop session gives it one, and a key pressed there makes it known to
// Wayland programs. The session lasts as long as this process's bus connection.
bool GiveTheShellAKeyboard(const GnomeShellSession &shell)
{
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    const QDBusMessage created = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
            service, QStringLiteral("CreateSession")));
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty())
        return false;
    const QString path = created.arguments()[0].value<QDBusObjectPath>().path();
    const auto call = [&](const char *method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, path, service + ".Session", QString::fromLatin1(method));
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
    };
    constexpr uint ShiftKeysym = 0xffe1;
    return call("Start", {}) && call("NotifyKeyboardKeysym", {ShiftKeysym, true})
        && call("NotifyKeyboardKeysym", {ShiftKeysym, false})
        && shell.Eval(QStringLiteral("Main.overview.hide(); 0"));
}

// A Wayland program's view of the clipboard, through wl-paste on the shell's socket.
QByteArray WlPaste(const GnomeShellSession &shell, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QStringLiteral("WAYLAND_DISPLAY"), QString::fromStdString(shell.WaylandSocket()));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("wl-paste"), arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

QSet<QString> Lines(const QByteArray &text)
{
    QSet<QString> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty())
            lines.insert(QString::fromUtf8(line));
    }
    return lines;
}

class OnGnome : public testing::Test
{
protected:
    static void SetUpTestSuite() { shell = new GnomeShellSession(GNOME_EXTENSION_LEGACY); }
    static void TearDownTestSuite()
    {
        delete shell;
        shell = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(shell->Running()) << "headless gnome-shell did not start";
        ASSERT_TRUE(WaitFor([] { return shell->ExtensionReady(); }))
            << "the extension is not running in the shell";
    }

    static GnomeShellSession *shell;
};

GnomeShellSession *OnGnome::shell = nullptr;

} // namespace

TEST_F(OnGnome, CopiesArriveInOrderAndTextGivesNoImage)
{
    ASSERT_TRUE(shell->SetClipboard("image/png", Png)); // before Start: not a change
    Recorder recorder;
    ASSERT_TRUE(recorder.backend) << "the extension does not answer";
    recorder.Start();

    // Each copy stays until it has been seen, as a person copies one thing after another.
    const std::pair<QString, QByteArray> copies[] = {{"image/png", Png}, {"image/bmp", Bmp},
        {"text/uri-list", UriList}, {"text/plain;charset=utf-8", "only words"}};
    for (const auto &[type, bytes] : copies) {
        const std::size_t before = recorder.seen.size();
        ASSERT_TRUE(shell->SetClipboard(type, bytes));
        ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() >= before + 1; }))
            << type.toStdString();
    }
    // Changes come in order: one more copy, once seen, shows that nothing else came in between,
    // the content held at the start included.
    ASSERT_TRUE(shell->SetClipboard("text/x-last", "last"));
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.back()->Offers("text/x-last"); }));

    ASSERT_EQ(recorder.seen.size(), 5u) << "what the clipboard held at start is not a change";
    EXPECT_EQ(recorder.seen[0]->Bytes("image/png"), Png);
    EXPECT_EQ(recorder.seen[1]->Bytes("image/bmp"), Bmp);
    EXPECT_EQ(recorder.seen[2]->Bytes("text/uri-list"), UriList);
    const ClipboardSnapshot &text = *recorder.seen[3];
    EXPECT_EQ(text.targets, QStringList {"text/plain;charset=utf-8"});
    EXPECT_TRUE(text.contents.isEmpty());
}

TEST_F(OnGnome, CopiesFromAnX11ProgramArriveWithAllTheirBytes)
{
    Recorder recorder;
    ASSERT_TRUE(recorder.backend);
    recorder.Start();
    ASSERT_TRUE(shell->NoteClipboardOwners());
    // Larger than a pipe holds, so it takes many rounds (an X11 owner sends it in INCR parts).
    QByteArray large(200 << 10, 'x');
    large.replace(0, Png.size(), Png);
    const pid_t owner = shell->StartOnXwayland(
        {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i"}, large);
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }));
    EXPECT_TRUE(recorder.seen[0]->Offers("image/png"));
    EXPECT_EQ(recorder.seen[0]->Bytes("image/png").size(), large.size());
    EXPECT_TRUE(recorder.seen[0]->Bytes("image/png") == large);

    // The owner goes away: the shell clears the clipboard and re-owns it with its own copy of
    // the same picture. Nothing new was copied, so nothing is reported.
    kill(owner, SIGTERM);
    waitpid(owner, nullptr, 0);
    ASSERT_TRUE(WaitFor([] { return shell->KeptClipboardOfDepartedOwner(); }));
    EXPECT_TRUE(shell->ClipboardTypes().contains("image/png")) << "the shell kept the content";

    // A real copy after that is a change again, and the next one seen.
    ASSERT_TRUE(shell->SetClipboard("image/png", Png));
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() >= 2; }));
    EXPECT_EQ(recorder.seen.size(), 2u) << "the shell's own copy of the same content";
    EXPECT_EQ(recorder.seen[1]->Bytes("image/png"), Png);
}

TEST_F(OnGnome, NewerCopiesSupersedeAndNoneArrivesTwice)
{
    Recorder recorder;
    ASSERT_TRUE(recorder.backend);
    recorder.Start();
    for (int copy = 1; copy <= 8; ++copy)
        ASSERT_TRUE(shell->SetClipboard("image/png", QByteArray::number(copy)));
    ASSERT_TRUE(recorder.WaitLast("image/png", "8"));
    // One more, once seen, shows that nothing of the eight can still come.
    ASSERT_TRUE(shell->SetClipboard("image/png", "9"));
    ASSERT_TRUE(recorder.WaitLast("image/png", "9"));
    EXPECT_TRUE(recorder.RoseTo("image/png", 8, 9)) << "in order and never twice";
}

TEST_F(OnGnome, OurCopyBackIsReadableAndCarriesTheMarker)
{
    Recorder recorder;
    ASSERT_TRUE(recorder.backend);
    recorder.Start();
    recorder.backend->Offer({{"image/png", Png}, {"image/bmp", Bmp}, {Marker, QByteArray("1")}});
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }));
    // The shell holds one form of a copy of ours, the first; the extension knows it is ours.
    EXPECT_EQ(recorder.seen[0]->targets, (QStringList {"image/png", Marker}));
    EXPECT_TRUE(recorder.seen[0]->contents.isEmpty()) << "never read back from ourselves";

    EXPECT_EQ(shell->ClipboardTypes(), QStringList {"image/png"});
    // Another program reads it, here an X11 one through the shell's Xwayland.
    EXPECT_EQ(
        shell->OnXwayland({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}), Png);

    // Someone else's copy afterwards is not taken for ours, and is the next one seen.
    ASSERT_TRUE(shell->SetClipboard("image/png", Png));
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() >= 2; }));
    EXPECT_EQ(recorder.seen.size(), 2u) << "reading it is not a change";
    EXPECT_FALSE(recorder.seen[1]->Offers(Marker));
    EXPECT_EQ(recorder.seen[1]->Bytes("image/png"), Png);
}

TEST_F(OnGnome, ExtensionRefusesEveryoneButClipstow)
{
    // No Clipstow running: the name has no owner, so nobody may call.
    std::unique_ptr<QProcess> hello(Gdbus({"example.clipstow.Clipboard.Hello"}));
    EXPECT_NE(hello->exitCode(), 0);
    EXPECT_TRUE(hello->readAllStandardError().contains("AccessDenied"));

    // With Clipstow running, another program is still refused, for every method.
    Recorder recorder;
    ASSERT_TRUE(recorder.backend);
    recorder.Start();
    for (const QStringList &call : {QStringList {"example.clipstow.Clipboard.Hello"},
             QStringList {"example.clipstow.Clipboard.Offer", "[('text/plain', [byte 0x41])]"}}) {
        SCOPED_TRACE(call.first().toStdString());
        std::unique_ptr<QProcess> process(Gdbus(call));
        EXPECT_NE(process->exitCode(), 0);
        EXPECT_TRUE(process->readAllStandardError().contains("AccessDenied"));
    }
    EXPECT_FALSE(shell->ClipboardTypes().contains("text/plain")) << "the refused offer took hold";
    // A second Clipstow cannot take the name from the first.
    EXPECT_EQ(MakeGnomeBackend(), nullptr);
}

TEST_F(OnGnome, BackendOutlivesTheExtensionBeingSwitchedOffAndOn)
{
    // Clipstow started while the extension is off falls back to what the desktop allows.
    ASSERT_TRUE(shell->SetExtensionEnabled(Uuid, false));
    ASSERT_TRUE(WaitFor([] { return shell->ExtensionState(Uuid) != 1; }));
    EXPECT_EQ(MakeGnomeBackend(), nullptr) << "no extension answering, no backend";
    ASSERT_TRUE(shell->SetExtensionEnabled(Uuid, true));
    ASSERT_TRUE(WaitFor([] { return shell->ExtensionReady(); }));

    Recorder recorder;
    ASSERT_TRUE(recorder.backend);
    recorder.Start();
    // The shell switches extensions off while the screen is locked, and on again after.
    ASSERT_TRUE(shell->SetExtensionEnabled(Uuid, false));
    ASSERT_TRUE(WaitFor([] { return shell->ExtensionState(Uuid) != 1; }));
    ASSERT_TRUE(shell->SetClipboard("image/png", "while off"));
    ASSERT_TRUE(shell->SetExtensionEnabled(Uuid, true));
    ASSERT_TRUE(WaitFor([] { return shell->ExtensionReady(); }));

    // The copy made while it was off is not reported late: the next copy is the first one seen.
    ASSERT_TRUE(shell->SetClipboard("image/png", Png));
    ASSERT_TRUE(WaitFor([&] { return !recorder.seen.empty(); }));
    EXPECT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0]->Bytes("image/png"), Png);
}

TEST_F(OnGnome, CopyBackFromXwaylandOffersEveryTargetToWaylandAndX11Programs)
{
    ASSERT_TRUE(GiveTheShellAKeyboard(*shell));
    Recorder recorder(MakeOnXwayland(*shell));
    ASSERT_TRUE(recorder.backend) << "no backend on the shell's Xwayland";
    recorder.Start();

    // Bigger than one X request, so the shell takes it from us in INCR chunks.
    QByteArray large(3 << 20, 'p');
    large.replace(0, Png.size(), Png);
    recorder.backend->Offer({{"image/png", large}, {"image/bmp", Bmp}, {Marker, QByteArray("1")}});
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }));
    const QSet<QString> all {"image/png", "image/bmp", Marker};
    EXPECT_TRUE(QSet<QString>(recorder.seen[0]->targets.begin(), recorder.seen[0]->targets.end())
                    .contains(all))
        << recorder.seen[0]->targets.join(' ').toStdString();
    EXPECT_TRUE(recorder.seen[0]->contents.isEmpty()) << "never read back from ourselves";

    EXPECT_TRUE(Lines(WlPaste(*shell, {"--list-types"})).contains(all));
    EXPECT_TRUE(WlPaste(*shell, {"--no-newline", "--type", "image/png"}) == large);
    EXPECT_EQ(WlPaste(*shell, {"--no-newline", "--type", "image/bmp"}), Bmp);
    const QByteArray xTargets
        = shell->OnXwayland({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
    EXPECT_TRUE(Lines(xTargets).contains(all)) << xTargets.toStdString();
    EXPECT_EQ(
        shell->OnXwayland({"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o"}), Bmp);
    EXPECT_TRUE(
        shell->OnXwayland({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}) == large);

    // Someone else's copy afterwards is read as usual, and comes next: reading ours was not a
    // change.
    ASSERT_TRUE(shell->SetClipboard("image/png", Png));
    ASSERT_TRUE(recorder.WaitLast("image/png", Png));
    ASSERT_EQ(recorder.seen.size(), 2u) << "reading it is not a change";
    EXPECT_FALSE(recorder.seen[1]->Offers(Marker));
}

TEST_F(OnGnome, StartedWhileTheShellStillLoadsTheExtensionCapturesOnceItIsThere)
{
    // At login the shell calls the extension enabled a moment before its object is on the bus.
    // That moment is held open here: the bridge is stopped while the extension stays enabled.
    const QString bridge = QStringLiteral("Main.extensionManager.lookup('%1').stateObj").arg(Uuid);
    ASSERT_TRUE(shell->Eval(QStringLiteral("globalThis._clipstowBridge = %1._bridge.constructor;"
                                           "%1._bridge.stop(); %1._bridge = null; 0")
                                .arg(bridge)));
    struct Restore {
        ~Restore()
        {
            if (!shell->ExtensionReady()) {
                shell->SetExtensionEnabled(Uuid, false);
                shell->SetExtensionEnabled(Uuid, true);
            }
        }
    } restore;
    ASSERT_FALSE(shell->ExtensionReady());
    ASSERT_EQ(shell->ExtensionState(Uuid), 1);

    Recorder recorder;
    ASSERT_TRUE(recorder.backend) << "the extension is on, only not loaded yet";
    recorder.Start();
    ASSERT_TRUE(shell->Eval(QStringLiteral("%1._bridge = new globalThis._clipstowBridge("
                                           "global.display, imports.gi.Gio.DBus.session); 0")
                                .arg(bridge)));
    ASSERT_TRUE(WaitFor([] { return shell->ExtensionReady(); }));
    ASSERT_TRUE(shell->SetClipboard("image/png", Png));
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }));
    EXPECT_EQ(recorder.seen[0]->Bytes("image/png"), Png);
}

TEST_F(OnGnome, ALargeCopyOfTheShellArrivesWhole)
{
    Recorder recorder;
    ASSERT_TRUE(recorder.backend);
    recorder.Start();
    // Several of the extension's pieces, each more than the pipe holds while we are reading.
    QByteArray large(5 << 20, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 4096);
    large.replace(0, Png.size(), Png);
    ASSERT_TRUE(shell->SetClipboard("image/png", large));
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }));
    EXPECT_EQ(recorder.seen[0]->Bytes("image/png").size(), large.size());
    EXPECT_TRUE(recorder.seen[0]->Bytes("image/png") == large);
}

TEST_F(OnGnome, WantedTypesTheOwnerListsAfterOthersEachArriveRight)
{
    Recorder recorder;
    ASSERT_TRUE(recorder.backend);
    recorder.Start();
    // An X11 program offering words, then the two pictures, the one Clipstow wants most last.
    // (The shell lists an X11 owner's targets last first.)
    std::unique_ptr<XClipboardServer> owner = OnXwaylandNetwork(*shell, &XClipboardServer::Connect);
    ASSERT_TRUE(owner);
    owner->Offer({{"image/png", Png}, {"image/bmp", Bmp}, {"text/plain", "words"}});
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }));
    const ClipboardSnapshot &seen = *recorder.seen[0];
    ASSERT_LT(seen.targets.indexOf("text/plain"), seen.targets.indexOf("image/bmp"));
    ASSERT_LT(seen.targets.indexOf("image/bmp"), seen.targets.indexOf("image/png"))
        << seen.targets.join(' ').toStdString();
    EXPECT_EQ(seen.Bytes("image/png"), Png);
    EXPECT_EQ(seen.Bytes("image/bmp"), Bmp);
    EXPECT_FALSE(seen.contents.contains("text/plain"));
}
