// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

// The folder-safe name of the desktop a Qt platform plugin talks to: "x11-:0" for an X display
// (screen number and the "unix" host dropped, so ":0.0" and ":0" are one desktop), "wayland-..."
// for a compositor socket, else the plugin's name.
QString DisplayKey(
    const QString &platform, const QString &x11Display, const QString &waylandDisplay);

// At most one Clipstow per user and desktop: two would park every copy twice. The first start
// holds a kernel lock on "clipstow-<key>.lock" in the user's private runtime folder and listens
// on a local socket beside it; a later start finds the lock taken and asks the holder to bring its
// window forward. The kernel drops the lock with its process however that ends, so a crash never
// leaves a lock behind; the socket file a crash leaves is replaced by the next holder.
class SingleInstance : public QObject
{
public:
    SingleInstance(const QString &folder, const QString &key);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // This process holds the lock. False also when the lock file cannot be opened at all, with
    // Failure() saying why.
    bool Primary() const { return m_lockFd >= 0; }
    const QString &Failure() const { return m_failure; }

    // The holder: answers later starts. Each request runs onActivate with the activation token the
    // later start was given by its launcher (empty when none), on this thread's event loop.
    bool Listen(std::function<void(const QByteArray &token)> onActivate);

    // A later start: asks the holder to come forward, waiting up to the given time for the holder
    // to listen (it may be starting itself). True once the request was delivered.
    bool ActivateRunning(const QByteArray &token, int milliseconds) const;

    QString LockPath() const;
    QString SocketPath() const;

private:
    QString m_folder;
    QString m_key;
    int m_lockFd = -1;
    QString m_failure;
    QLocalServer m_server;
    std::function<void(const QByteArray &)> m_onActivate;

    void answer();
};
