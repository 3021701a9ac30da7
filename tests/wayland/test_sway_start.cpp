// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a user starts it on sway: on sway's Xwayland whatever QT_QPA_PLATFORM names, and
// as a native Wayland window where the session has no Xwayland.
#include "support/SwaySession.h"
#include "support/WaitFor.h"
#include "support/XDesktop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const QString Program = QStringLiteral(BUILD_DIR "/app/clipstow");

// The native Wayland windows of the program in sway's tree (XWayland windows carry no app_id).
qsizetype NativeWindows(const SwaySession &sway)
{
    return QByteArray::fromStdString(sway.Query("get_tree")).count("\"app_id\": \"clipstow\"");
}

// One start of the program with the session's environment changed as given; killed at the end.
class Start
{
public:
    Start(const QString &platform, bool withDisplay)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (platform.isEmpty())
            environment.remove("QT_QPA_PLATFORM");
        else
            environment.insert("QT_QPA_PLATFORM", platform);
        if (!withDisplay)
            environment.remove("DISPLAY");
        // The runtime folder is sway's user's: the program keeps its lock in one of its own.
        environment.insert("TMPDIR", m_temp.path());
        m_process.setProcessEnvironment(environment);
        m_process.start(Program, {});
    }
    ~Start()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    Start(const Start &) = delete;
    Start &operator=(const Start &) = delete;

    bool Running() const { return m_process.state() == QProcess::Running; }
    QByteArray Errors() { return m_process.readAllStandardError(); }

private:
    QTemporaryDir m_temp;
    QProcess m_process;
};

} // namespace

TEST(SwayStart, RunsOnXwaylandWhateverQtIsToldToUse)
{
    SwaySession sway(true);
    const std::string display = sway.Variable("DISPLAY");
    ASSERT_TRUE(sway.Running() && !display.empty());
    // XWayland lets in only its own user (65534): that user lets ours in, as a desktop's session
    // does for its own programs.
    ASSERT_EQ(std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups env DISPLAY="
                  + display + " xhost +si:localuser:$(id -un) >/dev/null")
                              .c_str()),
        0);
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("XAUTHORITY");
    const XDesktop desktop;
    ASSERT_TRUE(desktop.Open());

    for (const QString platform : {"wayland", "", "wayland;xcb"}) {
        SCOPED_TRACE(platform.toStdString());
        Start start(platform, true);
        ASSERT_TRUE(WaitFor([&] { return desktop.MappedWindows("Clipstow").size() == 1; }))
            << start.Errors().toStdString();
        EXPECT_TRUE(start.Running());
        EXPECT_EQ(NativeWindows(sway), 0) << "one window, and that on X";
    }
}

TEST(SwayStart, WithoutXwaylandRunsAsAWaylandWindowAndSaysItCannotStayOnTop)
{
    SwaySession sway(false);
    ASSERT_TRUE(sway.Running());
    for (const QString platform : {"", "xcb"}) {
        SCOPED_TRACE(platform.toStdString());
        Start start(platform, false);
        // The window and, over it, the box that says once what this desktop does not allow.
        ASSERT_TRUE(WaitFor([&] { return NativeWindows(sway) == 2; }))
            << start.Errors().toStdString();
        const std::string tree = sway.Query("get_tree");
        EXPECT_EQ(QByteArray::fromStdString(tree).count("\"name\": \"Clipstow\""), 2) << tree;
        EXPECT_TRUE(start.Running());
    }
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
