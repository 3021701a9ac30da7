#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QTemporaryFile>

#include <cstdlib>
#include <functional>
#include <string>

// Puts data on the real X clipboard from another process (xclip), as another program would.
inline void OfferWithXclip(const QString &target, const QByteArray &bytes)
{
    QTemporaryFile file;
    file.setAutoRemove(false);
    file.open();
    file.write(bytes);
    file.close();
    // xclip keeps a child that owns the selection and holds its output pipe open, so its output
    // goes to /dev/null; the child ends when another owner takes the selection or X goes away.
    const std::string command = "xclip -selection clipboard -t '" + target.toStdString() + "' -i '"
        + file.fileName().toStdString() + "' >/dev/null 2>&1";
    std::system(command.c_str());
}

// Runs the event loop until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()> &condition, int milliseconds = 5000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
