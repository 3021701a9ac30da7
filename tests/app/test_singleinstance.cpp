// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace {

// Another user of this machine.
constexpr uid_t Other = 65534;

// Starts a program as the other user, as a real second login would run it.
void StartAsOther(QProcess &process, const QStringList &command)
{
    // `setpriv` sets real and effective user and group to 65534 and drops supplementary groups.
    // This works only when the test process may change its IDs.
    process.start(QStringLiteral("setpriv"),
        QStringList {"--reuid=65534", "--regid=65534", "--clear-groups"} + command);
}

// True only when the process finished within the default wait of `waitForFinished` and exited
// normally with code 0.
bool RunAsOther(const QStringList &command)
{
    QProcess process;
    StartAsOther(process, command);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A shared temporary folder like /tmp: everyone may make names in it, nobody may take another's.
struct SharedTemp {
    QTemporaryDir dir;
    // Mode 01777 lets everyone create entries. The sticky bit lets only an entry's owner remove or
    // rename it.
    SharedTemp() { chmod(QFile::encodeName(dir.path()).constData(), 01777); }
    QString Path(const QString &name) const { return dir.filePath(name); }
};

// Keeps processEvents() going while a call of a later start runs on another thread.
template <typename Call>
auto WhileServing(Call call)
{
    // The call runs on its own thread while this thread keeps the Qt event loop turning. Without
    // that, a holder in the same process could not answer, and the call would wait out its
    // timeout. Polls every 10 ms.
    auto running = std::async(std::launch::async, call);
    while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return running.get();
}

} // namespace

TEST(DisplayKey, OneKeyPerDesktop)
{
    // The screen number and a "unix" prefix are dropped. Under xcb the Wayland name is ignored.
    // Under wayland an empty name becomes "wayland-0" and slashes become underscores. offscreen
    // ignores both names.
    const struct {
        const char *platform, *x11, *wayland, *key;
    } cases[] = {
        {"xcb", ":0", "", "x11-:0"},
        {"xcb", ":0.0", "", "x11-:0"},     // a screen of the same display
        {"xcb", "unix:0.1", "", "x11-:0"}, // the local socket named outright
        {"xcb", ":1", "wayland-0", "x11-:1"},
        {"xcb", "localhost:10.0", "", "x11-localhost:10"},
        {"wayland", ":0", "wayland-1", "wayland-1"},
        {"wayland", "", "", "wayland-0"},
        {"wayland", "", "/run/user/1000/wayland-2", "wayland-_run_user_1000_wayland-2"},
        {"offscreen", ":0", "", "offscreen"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.x11 + " " + c.wayland);
        EXPECT_EQ(DisplayKey(c.platform, c.x11, c.wayland), c.key);
    }
    // Whatever the display is called, the key stays one short file name.
    const QString key = DisplayKey("wayland", "", QString(300, u'/'));
    EXPECT_FALSE(key.contains(u'/'));
    EXPECT_LE(key.size(), 48);
}

TEST(SingleInstance, OnlyOneHoldsTheLockUntilItGoes)
{
    QTemporaryDir folder;
    // The lock is held per folder and key, and released when its holder is destroyed.
    auto first = std::make_unique<SingleInstance>(folder.path(), "x11-:5");
    ASSERT_TRUE(first->Primary());
    EXPECT_FALSE(SingleInstance(folder.path(), "x11-:5").Primary());
    EXPECT_TRUE(SingleInstance(folder.path(), "x11-:6").Primary()) << "another desktop is free";
    first.reset();
    EXPECT_TRUE(SingleInstance(folder.path(), "x11-:5").Primary());
}

TEST(SingleInstance, LaterStartReachesTheHolderPastADeadSocket)
{
    QTemporaryDir folder;
    SingleInstance holder(folder.path(), "x11-:7");
    ASSERT_TRUE(holder.Primary());
    {
        // A plain file at the socket path. `Listen` must still succeed past it.
        QFile dead(holder.SocketPath()); // what a killed holder leaves
        ASSERT_TRUE(dead.open(QIODevice::WriteOnly));
    }
    QByteArray received = "none";
    ASSERT_TRUE(holder.Listen([&](const QByteArray &token) { received = token; }));

    const SingleInstance later(folder.path(), "x11-:7");
    ASSERT_FALSE(later.Primary());
    const struct {
        QByteArray sent, expected;
    } cases[] = {
        {"", ""},
        {"gnome-shell/Clipstow/1234-5-host_TIME42", "gnome-shell/Clipstow/1234-5-host_TIME42"},
        {"two words", ""}, // not a token: nothing of it is passed on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        received = "none";
        // The same polling as `WhileServing`, written inline to check each case.
        auto asked
            = std::async(std::launch::async, [&] { return later.ActivateRunning(c.sent, 5000); });
        while (asked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        EXPECT_TRUE(asked.get());
        // Waits up to 50 rounds of 10 ms for the holder's callback.
        for (int i = 0; i < 50 && received == "none"; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(received, c.expected);
    }
}

TEST(SingleInstance, LaterStartGivesUpWhenNobodyListens)
{
    QTemporaryDir folder;
    SingleInstance holder(folder.path(), "x11-:8"); // locked, but never listening
    const SingleInstance later(folder.path(), "x11-:8");
    // The holder has the lock but never listens, so the call fails within its 300 ms limit.
    EXPECT_FALSE(later.ActivateRunning({}, 300));
}

TEST(PrivateFolder, OnlyAFolderOfThisUserThatNobodyElseMayEnter)
{
    SharedTemp temp;
    // The fallback folder in the shared temp folder is named after the effective user ID.
    const QString ours = temp.Path(QStringLiteral("clipstow-%1").arg(geteuid()));

    // No runtime folder: ours is made, private.
    const PrivateFolder made = FindPrivateFolder({}, temp.dir.path());
    EXPECT_EQ(made.path, ours);
    EXPECT_EQ(made.failure, "");
    struct stat info {
    };
    // `lstat` examines the path itself, so a symbolic link would be seen as one.
    ASSERT_EQ(lstat(QFile::encodeName(ours).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(FindPrivateFolder({}, temp.dir.path()).path, ours) << "found again next time";

    // A sound runtime folder is used as it is; an unsound one is passed over for ours.
    QTemporaryDir runtime;
    chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    // A runtime folder of ours with mode 0700 is used as given. The other user's folder, a 0755
    // one and a relative path each fall back to the temp folder.
    EXPECT_EQ(FindPrivateFolder(runtime.path(), temp.dir.path()).path, runtime.path());
    const QString othersRuntime = temp.Path("runtime-other");
    ASSERT_TRUE(RunAsOther({"mkdir", "-m", "700", othersRuntime}));
    const QString loose = temp.Path("loose");
    ASSERT_TRUE(QDir().mkdir(loose));
    chmod(QFile::encodeName(loose).constData(), 0755);
    for (const QString &unsound : {othersRuntime, loose, QStringLiteral("relative/run")}) {
        SCOPED_TRACE(unsound.toStdString());
        EXPECT_EQ(FindPrivateFolder(unsound, temp.dir.path()).path, ours);
    }
}

TEST(PrivateFolder, ANameTakenFirstByAnotherUserIsRefusedAndLeftAlone)
{
    const QString name = QStringLiteral("clipstow-%1").arg(geteuid());
    // Each case has the other user create the name first, which the sticky shared folder keeps us
    // from removing. The result is no path, a failure naming the path and reason and mentioning
    // XDG_RUNTIME_DIR, and the entry still owned by the other user.
    const struct {
        QStringList make; // run as the other user in the shared folder
        const char *why;
    } cases[] = {
        {{"mkdir", "-m", "700", name}, "belongs to another user (uid 65534)"},
        {{"mkdir", "-m", "777", name}, "belongs to another user (uid 65534)"},
        {{"ln", "-s", "/tmp", name}, "is a symbolic link"},
        {{"touch", name}, "is not a folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.make.join(' ').toStdString());
        SharedTemp temp;
        QProcess make;
        make.setWorkingDirectory(temp.dir.path());
        StartAsOther(make, c.make);
        ASSERT_TRUE(make.waitForFinished() && make.exitCode() == 0);

        const PrivateFolder refused = FindPrivateFolder({}, temp.dir.path());
        EXPECT_EQ(refused.path, "");
        EXPECT_TRUE(refused.failure.startsWith(temp.Path(name) + " " + c.why))
            << refused.failure.toStdString();
        EXPECT_TRUE(refused.failure.contains("XDG_RUNTIME_DIR"));
        struct stat info {
        };
        ASSERT_EQ(lstat(QFile::encodeName(temp.Path(name)).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, Other) << "left as it was";
    }
}

TEST(SingleInstance, ARelativeFolderIsRefused)
{
    // An empty folder path gives no lock, a failure text and no lock file in the current
    // directory.
    const SingleInstance instance(QString(), "x11-:9");
    EXPECT_FALSE(instance.Primary());
    EXPECT_FALSE(instance.Failure().isEmpty());
    EXPECT_FALSE(QFile::exists(QStringLiteral("clipstow-x11-:9.lock")));
}

// Where the socket's folder is not private after all, the peer's credentials still decide: a
// later start tells another user's listener nothing, and the holder answers nobody else.
TEST(SingleInstance, NeitherEndTalksToAnotherUser)
{
    SharedTemp temp;
    const QByteArray token = "desktop-token-1234";
    {
        const SingleInstance later(temp.dir.path(), "x11-:10");
        QProcess impostor;
        impostor.setProcessChannelMode(QProcess::MergedChannels);
        // The script binds the later start's socket path as the other user and prints what arrives
        // before a newline or the end. "got b''" means nothing at all was sent.
        StartAsOther(impostor,
            {"/usr/bin/python3", "-c",
                "import socket, sys\n"
                "s = socket.socket(socket.AF_UNIX)\n"
                "s.bind(sys.argv[1]); s.listen(1); print('ready', flush=True)\n"
                "c, _ = s.accept(); c.settimeout(5); got = b''\n"
                "try:\n"
                "    while b'\\n' not in got:\n"
                "        part = c.recv(100)\n"
                "        if not part: break\n"
                "        got += part\n"
                "except OSError: pass\n"
                "print('got', got, flush=True)\n",
                later.SocketPath()});
        ASSERT_TRUE(impostor.waitForReadyRead(10000));
        // Waiting for "ready" makes sure the socket exists before the later start connects.
        ASSERT_EQ(impostor.readLine().trimmed(), "ready");
        EXPECT_FALSE(later.ActivateRunning(token, 2000));
        ASSERT_TRUE(impostor.waitForFinished(10000));
        const QByteArray heard = impostor.readAll();
        EXPECT_EQ(heard.trimmed(), "got b''") << "the connection ended unspoken";
    }

    SingleInstance holder(temp.dir.path(), "x11-:11");
    ASSERT_TRUE(holder.Primary());
    bool activated = false;
    ASSERT_TRUE(holder.Listen([&](const QByteArray &) { activated = true; }));
    // Opens the holder's socket to everyone, so only the peer check stands between the other user
    // and the holder.
    chmod(QFile::encodeName(holder.SocketPath()).constData(), 0777);
    QProcess asker;
    asker.setProcessChannelMode(QProcess::MergedChannels);
    StartAsOther(asker,
        {"/usr/bin/python3", "-c",
            "import socket, sys\n"
            "s = socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1])\n"
            "s.sendall(b'activate stolen\\n')\n"
            "try: print('answer', s.recv(100), flush=True)\n"
            "except OSError as e: print('answer', e, flush=True)\n",
            holder.SocketPath()});
    // The holder's event processing runs here while the other user's script connects, then 20 more
    // rounds of 10 ms in case a reply is still pending.
    while (asker.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QByteArray answer = asker.readAll();
    EXPECT_TRUE(answer.startsWith("answer ")) << answer.toStdString();
    // Whatever the script received or failed with, the holder sent no "ok" and did not call back.
    EXPECT_FALSE(answer.contains("ok")) << answer.toStdString();
    EXPECT_FALSE(activated);

    // The same user still gets through.
    const SingleInstance later(temp.dir.path(), "x11-:11");
    EXPECT_TRUE(WhileServing([&] { return later.ActivateRunning({}, 5000); }));
    for (int i = 0; i < 50 && !activated; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(activated);
}

TEST(SingleInstance, ListeningThatFailsSaysWhy)
{
    QTemporaryDir folder;
    // Too long for a socket's address.
    const QString deep = folder.filePath(QString(100, u'd'));
    ASSERT_TRUE(QDir().mkpath(deep));
    SingleInstance holder(deep, "x11-:12");
    ASSERT_TRUE(holder.Primary());
    EXPECT_FALSE(holder.Listen([](const QByteArray &) {}));
    // The failure text starts with the socket path and is followed by the system's reason.
    EXPECT_TRUE(holder.Failure().startsWith("cannot listen at " + holder.SocketPath() + ": "))
        << holder.Failure().toStdString();
}
