// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/clipboard/GnomeBackend.h"
#include "components/clipboard/XClipboardServer.h"
#include "support/BackendRecorder.h"
#include "support/GnomeShellSession.h"
#include "support/WaitFor.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QString Uuid = QString::fromLatin1(GnomeExtensionUuid);
const QString Interface = QString::fromLatin1(GnomeInterface);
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

// A connection of the test's own to the shell's bus, as any other process could make: on its
// own it holds no name; Claim makes it the holder of Clipstow's name.
class OtherProcess
{
public:
    OtherProcess()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, Name()))
    { }
    ~OtherProcess()
    {
        m_bus.interface()->unregisterService(QString::fromLatin1(GnomeClipstowName));
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
    OtherProcess(const OtherProcess &) = delete;
    OtherProcess &operator=(const OtherProcess &) = delete;

    bool Claim()
    {
        const auto claimed = m_bus.interface()->registerService(
            QString::fromLatin1(GnomeClipstowName), QDBusConnectionInterface::DontQueueService);
        return claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered;
    }
    // Calls Transfer with a copy of `fd` as the pipe; the error's name, or "" when taken. No
    // copy of fd stays in this process (the call keeps what it sent until it is gone).
    QString Transfer(uint change, const QString &type, int fd)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(GnomeShellName),
            QString::fromLatin1(GnomeObjectPath), Interface, QStringLiteral("Transfer"));
        call << change << type << QVariant::fromValue(QDBusUnixFileDescriptor(fd));
        QDBusPendingCall pending = m_bus.asyncCall(call, 20000);
        pending.waitForFinished();
        return pending.error().name();
    }

private:
    QDBusConnection m_bus;

    static QString Name()
    {
        static int made = 0;
        return QStringLiteral("other-process-%1").arg(++made);
    }
};

// A pipe whose ends close with it; the read end is non-blocking, the write end as asked.
struct Pipe {
    int read = -1;
    int write = -1;
    explicit Pipe(bool blockingWrite)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | (blockingWrite ? 0 : O_NONBLOCK)) == 0) {
            read = ends[0];
            write = ends[1];
            fcntl(read, F_SETFL, fcntl(read, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pipe()
    {
        for (int fd : {read, write}) {
            if (fd >= 0)
                close(fd);
        }
    }
    void CloseWrite()
    {
        close(write);
        write = -1;
    }
    // True once every writer has closed the pipe, whatever it still holds; reads nothing.
    bool WritersGone() const
    {
        pollfd watched {read, POLLIN, 0};
        return poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP);
    }
    // Reads what is there; true once the pipe has ended (every writer closed it).
    bool Ended(QByteArray &into) const
    {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(read, buffer, sizeof buffer);
            if (got > 0)
                into.append(buffer, got);
            else
                return got == 0;
        }
    }
};

// The number of the change the extension reported last, as Transfer wants it.
uint ReportedChange(const GnomeShellSession &shell)
{
    return shell
        .Eval(
            QStringLiteral("Main.extensionManager.lookup('%1').stateObj._bridge._change").arg(Uuid))
        .value_or(QString())
        .toUInt();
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
    return OnXwaylandNetwork(
        shell, +[] { return MakeGnomeBackend(); });
}

const QString RemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");

bool RemoteDesktopCall(const QString &session, const char *method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        RemoteDesktop, session, RemoteDesktop + ".Session", QString::fromLatin1(method));
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
}

// Presses and releases a key (an X keysym) on the keyboard of a remote desktop session, for the
// window that has the focus.
bool PressKey(const QString &session, uint keysym)
{
    return RemoteDesktopCall(session, "NotifyKeyboardKeysym", {keysym, true})
        && RemoteDesktopCall(session, "NotifyKeyboardKeysym", {keysym, false});
}

// Wayland programs read the clipboard only with the keyboard focus, and a headless shell has no
// keyboard: a remote desktop session gives it one, and a key pressed there makes it known to
// Wayland programs. The session lasts as long as this process's bus connection. Returns its
// object path, for PressKey; empty when it failed.
QString GiveTheShellAKeyboard(const GnomeShellSession &shell)
{
    const QDBusMessage created = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        RemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), RemoteDesktop,
        QStringLiteral("CreateSession")));
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty())
        return {};
    const QString path = created.arguments()[0].value<QDBusObjectPath>().path();
    constexpr uint ShiftKeysym = 0xffe1;
    const bool ready = RemoteDesktopCall(path, "Start", {}) && PressKey(path, ShiftKeysym)
        && shell.Eval(QStringLiteral("Main.overview.hide(); 0"));
    return ready ? path : QString();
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
    std::unique_ptr<QProcess> hello(Gdbus({Interface + ".Hello"}));
    EXPECT_NE(hello->exitCode(), 0);
    EXPECT_TRUE(hello->readAllStandardError().contains("AccessDenied"));

    // With Clipstow running, another program is still refused, for every method.
    Recorder recorder;
    ASSERT_TRUE(recorder.backend);
    recorder.Start();
    for (const QStringList &call : {QStringList {Interface + ".Hello"},
             QStringList {Interface + ".Offer", "[('text/plain', [byte 0x41])]"}}) {
        SCOPED_TRACE(call.first().toStdString());
        std::unique_ptr<QProcess> process(Gdbus(call));
        EXPECT_NE(process->exitCode(), 0);
        EXPECT_TRUE(process->readAllStandardError().contains("AccessDenied"));
    }
    EXPECT_FALSE(shell->ClipboardTypes().contains("text/plain")) << "the refused offer took hold";

    // Transfer hands out the clipboard's bytes: refused too, for the change just reported and a
    // type it offers, and the pipe is closed at once, with nothing in it.
    ASSERT_TRUE(shell->SetClipboard("image/png", Png));
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }));
    OtherProcess other;
    Pipe pipe(false);
    EXPECT_EQ(other.Transfer(ReportedChange(*shell), "image/png", pipe.write),
        "org.freedesktop.DBus.Error.AccessDenied");
    pipe.CloseWrite();
    QByteArray got;
    EXPECT_TRUE(WaitFor([&] { return pipe.Ended(got); }, 3000)) << "the refused pipe stays open";
    EXPECT_TRUE(got.isEmpty());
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
    ASSERT_FALSE(GiveTheShellAKeyboard(*shell).isEmpty());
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

TEST_F(OnGnome, AHolderOfTheNameThatNeverReadsCannotStopTheShell)
{
    // Any process may hold Clipstow's name while Clipstow is not running; the extension then
    // serves it. This one asks for a large picture into a blocking pipe and never reads it.
    OtherProcess holder;
    ASSERT_TRUE(holder.Claim());
    const uint before = ReportedChange(*shell);
    ASSERT_TRUE(shell->SetClipboard("image/png", QByteArray(4 << 20, 'p')));
    ASSERT_TRUE(WaitFor([&] { return ReportedChange(*shell) != before; }));
    const uint change = ReportedChange(*shell);

    Pipe pipe(true);
    QByteArray got;
    // Should the shell be stuck in a write, draining the pipe frees it for the tests after.
    struct Drain {
        Pipe &pipe;
        QByteArray &got;
        ~Drain()
        {
            WaitFor([&] { return pipe.Ended(got); }, 60000);
        }
    } drain {pipe, got};
    QElapsedTimer sinceTransfer;
    sinceTransfer.start();
    EXPECT_EQ(holder.Transfer(change, "image/png", pipe.write), "");
    pipe.CloseWrite();

    // The shell goes on answering, all the while the pipe stays full.
    for (int probe = 0; probe < 3 || sinceTransfer.elapsed() < 2000; ++probe) {
        QElapsedTimer answer;
        answer.start();
        ASSERT_EQ(shell->Eval(QStringLiteral("1 + 1")), QStringLiteral("2")) << "probe " << probe;
        EXPECT_LT(answer.elapsed(), 1000) << "probe " << probe;
        QThread::msleep(200);
    }
    // A reader that is only slow still gets more once it reads (well within the deadline).
    EXPECT_FALSE(pipe.Ended(got)) << "the copy ended long before its deadline";
    const qsizetype firstRead = got.size();
    // A few seconds on, the transfer is given up and its pipe closed while nobody reads it.
    ASSERT_TRUE(WaitFor([&] { return pipe.WritersGone(); })) << "the pipe was never closed";
    EXPECT_LT(sinceTransfer.elapsed(), 15000);
    ASSERT_TRUE(pipe.Ended(got));
    EXPECT_GT(got.size(), firstRead) << "the copy did not go on once the pipe had room";
    EXPECT_LT(got.size(), 4 << 20) << "the whole picture went through a pipe nobody read";

    // A descriptor that cannot be polled (a file: writing to one can block whatever its flags
    // say, on a mount that stops answering) is refused and left as it was.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    EXPECT_EQ(holder.Transfer(change, "image/png", file.handle()),
        "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(file.size(), 0);
}

TEST_F(OnGnome, EnterInTheProgramOnXwaylandGivesWaylandProgramsThePictureWithAndWithoutExtension)
{
    const QString keyboard = GiveTheShellAKeyboard(*shell);
    ASSERT_FALSE(keyboard.isEmpty());
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    for (const bool extension : {false, true}) {
        SCOPED_TRACE(extension ? "with the extension" : "without the extension");
        ASSERT_TRUE(shell->SetExtensionEnabled(Uuid, extension));
        ASSERT_TRUE(WaitFor([&] { return shell->ExtensionReady() == extension; }));
        // Clipstow as a GNOME session starts it: its window on the shell's Xwayland.
        const pid_t clipstow = shell->StartOnXwayland(
            {"env", "-u", "QT_QPA_PLATFORM",
                "WAYLAND_DISPLAY=" + QString::fromStdString(shell->WaylandSocket()),
                "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME",
                "XDG_RUNTIME_DIR=" + runtime.path(), QStringLiteral(CLIPSTOW_BINARY)},
            {});
        struct End {
            pid_t pid;
            ~End()
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        } end {clipstow};
        // Its window up and focused (shown once the clipboard is watched).
        ASSERT_TRUE(WaitFor([&] {
            return shell->Eval(QStringLiteral("global.display.focus_window?.get_pid()"))
                == QString::number(clipstow);
        }));
        // A picture copied by the shell, seen by the window (it has the focus), as BMP only.
        QImage red(7, 3, QImage::Format_RGB32);
        red.fill(0xFFE01010);
        QByteArray bmp;
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "BMP");
        ASSERT_TRUE(shell->SetClipboard("image/bmp", bmp));
        // Enter (the first one may close the notice about focus-only capture) copies it back,
        // as PNG too, with our marker: what Wayland programs are then offered.
        constexpr uint ReturnKeysym = 0xff0d;
        ASSERT_TRUE(WaitFor([&] {
            PressKey(keyboard, ReturnKeysym);
            return WaitFor(
                [&] { return Lines(WlPaste(*shell, {"--list-types"})).contains(Marker); }, 1000);
        })) << WlPaste(*shell, {"--list-types"}).toStdString();
        const QImage pasted
            = QImage::fromData(WlPaste(*shell, {"--no-newline", "--type", "image/png"}), "PNG");
        EXPECT_EQ(pasted.size(), QSize(7, 3));
        EXPECT_EQ(pasted.pixel(6, 2), 0xFFE01010u);
    }
}
