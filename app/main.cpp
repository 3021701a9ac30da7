// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"
#include "BringToFront.h"
#include "CommandLine.h"
#include "DialogSeam.h"
#include "DisplayWait.h"
#include "SingleInstance.h"
#include "Unit1.h"
#include "Unit2.h"
#include "codecs/Formats.h"
#include "components/clipboard/ChooseBackend.h"

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// How long a start at login waits for the desktop before it gives up.
constexpr std::chrono::seconds DesktopPatience(20);
constexpr int ActivationPatienceMs = 5000;

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine command = ParseCommandLine(arguments);
    if (command.action != CommandLine::Action::Run) {
        std::fputs(command.text.toLocal8Bit().constData(),
            command.action == CommandLine::Action::Error ? stderr : stdout);
        return command.exitCode;
    }

    const std::string missing = WaitForDisplay(
        DisplayEnvironment::FromProcess(), DesktopPatience, std::chrono::milliseconds(250));
    if (!missing.empty()) {
        std::fprintf(stderr, "clipstow: cannot start: %s\n", missing.c_str());
        return 1;
    }

    ChooseWindowPlatform();
    QApplication application(argc, argv);
    SetUpApplication();
    QApplication::setApplicationVersion(ClipstowVersion());

    const QByteArray activationToken = qgetenv("XDG_ACTIVATION_TOKEN");
    SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
        DisplayKey(QGuiApplication::platformName(), qEnvironmentVariable("DISPLAY"),
            qEnvironmentVariable("WAYLAND_DISPLAY")));
    if (!instance.Primary()) {
        if (!instance.Failure().isEmpty()) {
            std::fprintf(stderr, "clipstow: %s\n", qPrintable(instance.Failure()));
            return 1;
        }
        if (instance.ActivateRunning(activationToken, ActivationPatienceMs))
            return 0;
        std::fputs("clipstow: Clipstow already runs on this desktop but does not answer\n", stderr);
        return 1;
    }

    DialogSeam dialogs;
    TForm1 form1(dialogs, codecs::StandardFormats());
    TForm2 form2(form1, dialogs);
    form1.Form2 = &form2;
    instance.Listen([&form1](const QByteArray &token) { BringToFront(form1, token); });
    form1.show();
    return application.exec();
}
