// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "AccessibleRoles.h"

#include <QApplication>
#include <QIcon>
#include <QSettings>

void SetUpApplication()
{
    QApplication::setApplicationName(QStringLiteral("Clipstow"));
    // No display name: Qt would append it to every window title ("Confirm — Clipstow").
    QApplication::setDesktopFileName(QStringLiteral("clipstow"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/clipstow.png")));
    InstallAccessibleRoles();
    // Qt's file dialogs store their history, last folder and view mode in a settings file of the
    // user's configuration folder and read them back in every later run. A folder that can never
    // exist keeps that memory in the process alone: nothing is read from it or written to it.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}
