// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"
#include "BringToFront.h"
#include "CommandLine.h"
#include "DialogSeam.h"
#include "DisplayWait.h"
#include "PlatformStart.h"
#include "SingleInstance.h"
#include "Unit1.h"
#include "Unit2.h"
#include "codecs/Formats.h"

#include <QApplication>
#include <QIcon>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// How long a start at login waits for the desktop before it gives up.
constexpr std::chrono::seconds DesktopPatience(20);
// How long a second start waits for the running instance to answer before it reports that it does
// not.
constexpr int ActivationPatienceMs = 5000;

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine command = ParseCommandLine(arguments);
    // Help, version and parse errors need no display: the parser's text goes to standard error for
    // an error and to standard output otherwise, and the parser's exit code is returned.
    if (command.action != CommandLine::Action::Run) {
        std::fputs(command.text.toLocal8Bit().constData(),
            command.action == CommandLine::Action::Error ? stderr : stdout);
        return command.exitCode;
    }

    // Checks for a display every 250 ms for up to 20 s; an empty name means none came, and missing
    // says what was lacking.
    const WindowPlatform platform = WaitForDisplay(
        DisplayEnvironment::FromProcess(), DesktopPatience, std::chrono::milliseconds(250));
    if (platform.name.empty()) {
        std::fprintf(stderr, "clipstow: cannot start: %s\n", platform.missing.c_str());
        return 1;
    }

    const auto application = StartApplication(argc, argv, platform.name);
    SetUpApplication();
    QApplication::setApplicationVersion(ClipstowVersion());

    const QByteArray activationToken = qgetenv("XDG_ACTIVATION_TOKEN");
    // A private folder under XDG_RUNTIME_DIR or TMPDIR; without one no single-instance check is
    // possible, so the start fails.
    const PrivateFolder folder = FindPrivateFolder(
        qEnvironmentVariable("XDG_RUNTIME_DIR"), qEnvironmentVariable("TMPDIR"));
    if (folder.path.isEmpty()) {
        std::fprintf(stderr, "clipstow: cannot start: %s\n", qPrintable(folder.failure));
        return 1;
    }
    // The key combines the platform and the display variables, so one instance runs per desktop.
    SingleInstance instance(folder.path,
        DisplayKey(QGuiApplication::platformName(), qEnvironmentVariable("DISPLAY"),
            qEnvironmentVariable("WAYLAND_DISPLAY")));
    if (!instance.Primary()) {
        if (!instance.Failure().isEmpty()) {
            std::fprintf(stderr, "clipstow: %s\n", qPrintable(instance.Failure()));
            return 1;
        }
        // A second start hands on its activation token and exits 0 once the running instance
        // answers within 5000 ms.
        if (instance.ActivateRunning(activationToken, ActivationPatienceMs))
            return 0;
        std::fputs("clipstow: Clipstow already runs on this desktop but does not answer\n", stderr);
        return 1;
    }

    // Declared before both forms, so it is destroyed after them, as the main window requires.
    DialogSeam dialogs;
    TForm1 form1(dialogs, codecs::StandardFormats());
    TForm2 form2(form1, dialogs);
    form1.Form2 = &form2;
    // Failing to listen is reported but not fatal.
    if (!instance.Listen([&form1](const QByteArray &token) { BringToFront(form1, token); }))
        std::fprintf(stderr, "clipstow: %s; a later start cannot bring this window forward\n",
            qPrintable(instance.Failure()));
    form1.show();
    // Said once, when the window is up, rather than before anything shows.
    QMetaObject::invokeMethod(
        &form1, [&] { TellIfCannotStayOnTop(form1, dialogs); }, Qt::QueuedConnection);
    return QApplication::exec();
}
