// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorReport.h"

#include <QMessageBox>

QString ErrorBoxText(const QString &message)
{
    // Compares the last character's code with '.': "File exists" gains a '.', while "Done!" or
    // "(none)" stay as they are, since '!' and ')' sort below '.'.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ShowErrorBox(DialogSeam &dialogs, QWidget *parent, const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Clipstow"), ErrorBoxText(message),
        QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorBox"));
    dialogs.Run(box);
}
