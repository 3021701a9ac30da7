// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DisplayWait.h"
#include "support/WaitFor.h"
#include "support/XDesktop.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QString Program = QStringLiteral(BUILD_DIR "/app/clipstow");

class TwoStarts : public testing::Test
{
protected:
    QTemporaryDir runtime; // the user's private runtime folder, one per test
    XDesktop desktop;
    std::vector<std::unique_ptr<QProcess>> started;

    TwoStarts()
    {
        QFile::setPermissions(
            runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~TwoStarts() override
    {
        for (const auto &process : started) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // A start with the user's runtime folder, or where the session gives none (empty
    // runtimeDir) with this folder as TMPDIR.
    QProcess &Start(const QString &workingDir = {}, const QString &tempDir = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (tempDir.isEmpty()) {
            environment.insert("XDG_RUNTIME_DIR", runtime.path());
        } else {
            environment.remove("XDG_RUNTIME_DIR");
            environment.insert("TMPDIR", tempDir);
        }
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("WAYLAND_DISPLAY");
        process->setProcessEnvironment(environment);
        if (!workingDir.isEmpty())
            process->setWorkingDirectory(workingDir);
        process->start(Program, {});
        started.push_back(std::move(process));
        return *started.back();
    }

    // Starts one that must become the running window.
    unsigned long StartFirst(const QString &workingDir = {}, const QString &tempDir = {})
    {
        QProcess &first = Start(workingDir, tempDir);
        EXPECT_TRUE(first.waitForStarted());
        EXPECT_TRUE(WaitFor([&] { return desktop.MappedWindows("Clipstow").size() == 1; }));
        const auto windows = desktop.MappedWindows("Clipstow");
        return windows.empty() ? 0 : windows.front();
    }

    // A later start: it brings the running window forward, opens none, and ends with 0.
    void ExpectSecondStartActivates(
        unsigned long running, const QString &workingDir = {}, const QString &tempDir = {})
    {
        desktop.FocusRoot();
        ASSERT_NE(desktop.Focus(), running);
        QProcess &second = Start(workingDir, tempDir);
        ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_TRUE(WaitFor([&] { return desktop.Focus() == running; }));
        EXPECT_EQ(desktop.MappedWindows("Clipstow"), std::vector<unsigned long> {running});
    }
};

// Runs a command as another user of this machine; true when it succeeded.
bool RunAsOther(const QStringList &command)
{
    QProcess process;
    process.start(
        "setpriv", QStringList {"--reuid=65534", "--regid=65534", "--clear-groups"} + command);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A Unix socket that takes connections at path, as a compositor's does; -1 when it cannot.
int ListenAt(const std::string &path)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 4) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

// A folder like /tmp, shared by every user of the machine.
struct SharedTemp {
    QTemporaryDir dir;
    SharedTemp() { chmod(QFile::encodeName(dir.path()).constData(), 01777); }
    QString Path(const QString &name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(TwoStarts, SecondStartActivatesTheFirstAndEnds)
{
    ASSERT_TRUE(desktop.Open());
    const unsigned long first = StartFirst();
    ASSERT_NE(first, 0ul);
    ExpectSecondStartActivates(first);
    EXPECT_EQ(started.front()->state(), QProcess::Running);
}

TEST_F(TwoStarts, KilledFirstLeavesNoStaleLock)
{
    ASSERT_TRUE(desktop.Open());
    StartFirst();
    QProcess &first = *started.front();
    kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished());
    ASSERT_TRUE(WaitFor([&] { return desktop.MappedWindows("Clipstow").empty(); }));

    const unsigned long next = StartFirst();
    ASSERT_NE(next, 0ul);
    ExpectSecondStartActivates(next);
    // Still running after a later start has come and gone: the new start took over the lock.
    EXPECT_EQ(started[1]->state(), QProcess::Running) << "the new start took over";
}

// Without a runtime folder from the session, and with the one Qt would fall back to made first by
// another user: still one window for the user, from whichever folder it is started, with the
// lock and the socket in a private folder of the user's own.
TEST_F(TwoStarts, WithoutARuntimeFolderOneWindowFromAnyFolder)
{
    ASSERT_TRUE(desktop.Open());
    SharedTemp shared;
    const QString user = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
    ASSERT_TRUE(RunAsOther({"mkdir", "-m", "700", shared.Path("runtime-" + user)}));
    QTemporaryDir here, there;

    const unsigned long first = StartFirst(here.path(), shared.dir.path());
    ASSERT_NE(first, 0ul);
    ExpectSecondStartActivates(first, there.path(), shared.dir.path());
    EXPECT_EQ(QDir(here.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList());
    EXPECT_EQ(QDir(there.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList());
    const QString mine = shared.Path(QStringLiteral("clipstow-%1").arg(geteuid()));
    EXPECT_EQ(QDir(mine).entryList({"*.lock"}, QDir::Files).size(), 1);
    EXPECT_EQ(QDir(mine).entryList({"*.socket"}, QDir::System).size(), 1);
    EXPECT_EQ(QFile::permissions(mine),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
            | QFile::ExeUser);
}

// Another user made the fallback folder first: its names could be taken or listened on, so the
// start is refused with a sentence that says what to do, and no window opens.
TEST_F(TwoStarts, RefusesAPrivateFolderAnotherUserMadeFirst)
{
    ASSERT_TRUE(desktop.Open());
    SharedTemp shared;
    const QString taken = shared.Path(QStringLiteral("clipstow-%1").arg(geteuid()));
    ASSERT_TRUE(RunAsOther({"mkdir", "-m", "777", taken}));

    QProcess &start = Start({}, shared.dir.path());
    ASSERT_TRUE(WaitFor([&] { return start.state() == QProcess::NotRunning; }));
    EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(start.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(start.readAllStandardError());
    EXPECT_TRUE(
        error.contains("clipstow: cannot start: " + taken + " belongs to another user (uid 65534)"))
        << error.toStdString();
    EXPECT_TRUE(error.contains("XDG_RUNTIME_DIR")) << error.toStdString();
    EXPECT_TRUE(desktop.MappedWindows("Clipstow").empty());
    EXPECT_TRUE(QDir(taken).isEmpty()) << "nothing made in another user's folder";
}

// A Qt platform plugin that cannot be found (here: a qt.conf beside the program points Qt at an
// empty plugin folder) is a sentence and status 1, never an abort with a core dump.
TEST(WindowPlatform, AMissingPlatformPluginIsAClearMessage)
{
    QTemporaryDir install(QStringLiteral(BUILD_DIR "/missing-plugins-XXXXXX"));
    const QString program = install.filePath("clipstow");
    ASSERT_TRUE(
        link(QFile::encodeName(Program).constData(), QFile::encodeName(program).constData()) == 0
        || QFile::copy(Program, program));
    {
        QFile config(install.filePath("qt.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[Paths]\nPlugins = " + QFile::encodeName(install.filePath("none")) + "\n");
    }
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A compositor that takes connections, for the start without X.
    const int compositor = ListenAt(runtime.filePath("wayland-test").toStdString());
    ASSERT_GE(compositor, 0);

    const struct {
        bool x;
        const char *says;
    } cases[] = {
        {true, "Qt's X11 platform plugin is missing or cannot open the X display"},
        {false, "Qt's Wayland platform plugin is missing or cannot reach the compositor"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("QT_QPA_PLATFORM", "wayland"); // as sway users often set it
        environment.insert("WAYLAND_DISPLAY", "wayland-test");
        if (!c.x)
            environment.remove("DISPLAY");
        process.setProcessEnvironment(environment);
        process.start(program, {});
        ASSERT_TRUE(process.waitForFinished(PatientMilliseconds));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "no abort";
        EXPECT_EQ(process.exitCode(), 1);
        const QByteArray error = process.readAllStandardError();
        const QByteArray sentence
            = QByteArray("clipstow: cannot start: no window can be opened on this desktop: ")
            + c.says;
        EXPECT_TRUE(error.contains(sentence)) << error.toStdString();
        EXPECT_EQ(error.count(sentence), 1);
    }
    close(compositor);
}

TEST(CommandLine, HelpVersionAndMistakes)
{
    const struct {
        QStringList arguments;
        int exitCode;
        const char *out; // how stdout starts
        int errLines;
    } cases[] = {
        {{"--help"}, 0, "Usage: clipstow [options]\n", 0},
        {{"-h"}, 0, "Usage: clipstow [options]\n", 0},
        {{"--version"}, 0, "clipstow " CLIPSTOW_VERSION "\n", 0},
        {{"-v"}, 0, "clipstow " CLIPSTOW_VERSION "\n", 0},
        {{"--bogus"}, 2, "", 1},
        {{"-x"}, 2, "", 1},
        {{"--help=yes"}, 2, "", 1},
        {{"picture.png"}, 2, "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY"); // none needed for any of these
        process.setProcessEnvironment(environment);
        process.start(Program, c.arguments);
        ASSERT_TRUE(process.waitForFinished());
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
        EXPECT_EQ(c.out[0] == '\0', out.isEmpty());
        EXPECT_EQ(err.count('\n'), c.errLines) << err.toStdString();
        if (c.errLines) {
            EXPECT_TRUE(err.startsWith("clipstow: ")) << err.toStdString();
        }
    }
}

TEST(WaitForDisplay, ChoosesXWhereItAnswersElseWaylandAndSaysWhatIsMissing)
{
    using namespace std::chrono_literals;
    const std::string display = std::getenv("DISPLAY");
    QTemporaryDir runtime;
    const std::string folder = runtime.path().toStdString();
    const int compositor = ListenAt(folder + "/wayland-7");
    ASSERT_GE(compositor, 0);

    const struct {
        DisplayEnvironment environment;
        std::string name, missing;
    } cases[] = {
        {{"", display, "", ""}, "xcb", ""},
        // X wins wherever it answers: the window can stay on top and be centred there.
        {{"wayland", display, "wayland-7", folder}, "xcb", ""},
        {{"wayland;xcb", display, "wayland-7", folder}, "xcb", ""},
        {{"", display, "wayland-7", folder}, "xcb", ""},
        {{"", ":4095", "wayland-7", folder}, "wayland", ""},
        {{"xcb", "", "wayland-7", folder}, "wayland", ""},
        {{"wayland-egl", "", "wayland-7", folder}, "wayland", ""},
        // Platforms that need no desktop are the user's own choice.
        {{"offscreen", "", "", ""}, "offscreen", ""},
        {{"minimal", display, "", ""}, "minimal", ""},
        {{"", "", "", ""}, "",
            "no desktop to show the window on: neither WAYLAND_DISPLAY nor DISPLAY is set"},
        {{"", ":4095", "wayland-9", folder}, "",
            "no Wayland compositor answers at " + folder
                + "/wayland-9 and the X display :4095 does not answer (waited 0 s)"},
        {{"xcb", ":4095", "", folder}, "", "the X display :4095 does not answer (waited 0 s)"},
        {{"wayland", "", "", folder}, "",
            "no Wayland compositor answers at " + folder + "/wayland-0 (waited 0 s)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.environment.qpaPlatform + " " + c.environment.x11Display + " "
            + c.environment.waylandDisplay);
        const WindowPlatform platform = WaitForDisplay(c.environment, 100ms, 50ms);
        EXPECT_EQ(platform.name, c.name);
        EXPECT_EQ(platform.missing, c.missing);
    }
    close(compositor);
}

TEST(WaitForDisplay, WaitsForACompositorThatComesLate)
{
    using namespace std::chrono_literals;
    QTemporaryDir runtime;
    const std::string path = runtime.filePath("wayland-late").toStdString();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    std::thread compositor([&] {
        std::this_thread::sleep_for(400ms);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        listen(listener, 4);
    });
    const auto before = std::chrono::steady_clock::now();
    const WindowPlatform platform
        = WaitForDisplay({"wayland", "", "wayland-late", runtime.path().toStdString()}, 10s, 50ms);
    const auto waited = std::chrono::steady_clock::now() - before;
    compositor.join();
    close(listener);
    EXPECT_EQ(platform.name, "wayland");
    EXPECT_EQ(platform.missing, "");
    EXPECT_GE(waited, 400ms) << "it did wait for the compositor";
}
