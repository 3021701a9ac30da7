// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself, on a real X server, with a copied file on a mount that stops answering:
// it still ends when asked, however long the mount stays silent.
#include "support/StallingMount.h"
#include "support/WaitFor.h"
#include "support/XClip.h"
#include "support/XDesktop.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Path of the built program, fixed at compile time from BUILD_DIR.
const QString Program = QStringLiteral(BUILD_DIR "/app/clipstow");

} // namespace

TEST(StuckFiles, TheProgramEndsWhileAFileReadIsStuck)
{
    StallingMount mount;
    // Without FUSE no mount can be made to stall, so the test is skipped rather than failed.
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE here";
    XDesktop desktop;
    ASSERT_TRUE(desktop.Open());
    QTemporaryDir runtime;
    // XDG_RUNTIME_DIR is expected to be owner-only (0700), so the private directory is given
    // exactly those rights.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess clipstow;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    // Forces Qt's X platform and drops any Wayland socket, so the program runs on the X path.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("WAYLAND_DISPLAY");
    clipstow.setProcessEnvironment(environment);
    clipstow.start(Program, {});
    ASSERT_TRUE(WaitFor([&] { return desktop.MappedWindows("Clipstow").size() == 1; }));

    const QByteArray uri
        = QUrl::fromLocalFile(QString::fromStdString(mount.OpenStalls().native())).toEncoded();
    ASSERT_TRUE(OfferWithXclip(QStringLiteral("text/uri-list"), uri + "\r\n"));
    // Signals only once the program has opened the stalled file, so the read is really stuck in
    // the kernel.
    ASSERT_TRUE(mount.WaitForOpen("open.png"));

    ::kill(static_cast<pid_t>(clipstow.processId()), SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return clipstow.state() == QProcess::NotRunning; }, 5000))
        << "still running with a read stuck in the kernel";
    // SIGKILL as a last resort, so a hung program does not outlive the test.
    if (clipstow.state() != QProcess::NotRunning) {
        clipstow.kill();
        clipstow.waitForFinished();
    }
}
