// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DisplayWait.h"
#include "support/WaitFor.h"
#include "support/XDesktop.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/socket.h>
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

    QProcess &Start()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("WAYLAND_DISPLAY");
        process->setProcessEnvironment(environment);
        process->start(Program, {});
        started.push_back(std::move(process));
        return *started.back();
    }

    // Starts one that must become the running window.
    unsigned long StartFirst()
    {
        QProcess &first = Start();
        EXPECT_TRUE(first.waitForStarted());
        EXPECT_TRUE(WaitFor([&] { return desktop.MappedWindows("Clipstow").size() == 1; }));
        const auto windows = desktop.MappedWindows("Clipstow");
        return windows.empty() ? 0 : windows.front();
    }

    // A later start: it brings the running window forward, opens none, and ends with 0.
    void ExpectSecondStartActivates(unsigned long running)
    {
        desktop.FocusRoot();
        ASSERT_NE(desktop.Focus(), running);
        QProcess &second = Start();
        ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_TRUE(WaitFor([&] { return desktop.Focus() == running; }));
        EXPECT_EQ(desktop.MappedWindows("Clipstow"), std::vector<unsigned long> {running});
    }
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

TEST(WaitForDisplay, SaysWhatIsMissing)
{
    using namespace std::chrono_literals;
    const std::string display = std::getenv("DISPLAY");
    EXPECT_EQ(WaitForDisplay({"", display, "", ""}, 0ms, 10ms), "") << "the test's own X server";
    EXPECT_EQ(WaitForDisplay({"offscreen", "", "", ""}, 0ms, 10ms), "");
    EXPECT_EQ(WaitForDisplay({"", "", "", ""}, 0ms, 10ms),
        "no desktop to show the window on: neither WAYLAND_DISPLAY nor DISPLAY is set");

    QTemporaryDir runtime;
    const std::string folder = runtime.path().toStdString();
    EXPECT_EQ(WaitForDisplay({"", ":4095", "wayland-9", folder}, 200ms, 50ms),
        "no Wayland compositor answers at " + folder
            + "/wayland-9 and the X display :4095 does not answer (waited 0 s)");
    EXPECT_EQ(WaitForDisplay({"xcb", ":4095", "wayland-9", folder}, 1000ms, 50ms),
        "the X display :4095 does not answer (waited 1 s)")
        << "Qt told to use X alone never looks for the compositor";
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
    const std::string missing
        = WaitForDisplay({"wayland", "", "wayland-late", runtime.path().toStdString()}, 10s, 50ms);
    const auto waited = std::chrono::steady_clock::now() - before;
    compositor.join();
    close(listener);
    EXPECT_EQ(missing, "");
    EXPECT_GE(waited, 400ms) << "it did wait for the compositor";
}
