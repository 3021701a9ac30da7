// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlatformStart.h"

#include "DialogSeam.h"

#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace {

// What to do where Qt's platform failed, for the platform it was asked for.
std::string Advice(const QByteArray &platform)
{
    if (platform.startsWith("wayland"))
        return "Qt's Wayland platform plugin is missing or cannot reach the compositor (Debian "
               "package qt6-wayland); an X display (Xwayland) would serve as well";
    if (platform == "xcb")
        return "Qt's X11 platform plugin is missing or cannot open the X display "
            + qEnvironmentVariable("DISPLAY").toStdString();
    return "Qt's \"" + platform.toStdString() + "\" platform cannot be started";
}

// Stands in for Qt's own output while the platform starts: messages go out as Qt would write
// them, and a fatal one ends the process quietly instead of aborting. Qt's fatal messages there
// all mean the same: no window can be made.
void OutputDuringStart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    std::fprintf(stderr, "clipstow: cannot start: no window can be opened on this desktop: %s\n",
        Advice(qgetenv("QT_QPA_PLATFORM")).c_str());
    std::_Exit(1); // nothing has been written that must be kept
}

} // namespace

std::unique_ptr<QApplication> StartApplication(int &argc, char **argv, const std::string &platform)
{
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    const QtMessageHandler previous = qInstallMessageHandler(OutputDuringStart);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    return application;
}

void TellIfCannotStayOnTop(QWidget &window, DialogSeam &dialogs)
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Clipstow"),
        QStringLiteral("This desktop does not let Clipstow keep its window above other windows."),
        QMessageBox::Ok, &window);
    box.setObjectName(QStringLiteral("StaysOnTopLimited"));
    dialogs.Run(box);
}
