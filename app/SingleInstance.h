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

struct PrivateFolder {
    QString path;    // absolute; empty when there is none
    QString failure; // why there is none
};

// The folder for the lock and the socket, private to this user so that nobody else can take
// their names first or listen in: XDG_RUNTIME_DIR where the session gives a sound one (an
// absolute path to a folder of this user that nobody else may enter), else
// "<TMPDIR, or /tmp>/clipstow-<uid>", made here with mode 0700. A folder of that name that is not
// this user's private folder is refused, never used or changed.
PrivateFolder FindPrivateFolder(const QString &runtimeDir, const QString &tempDir);

// At most one Clipstow per user and desktop: two would park every copy twice. The first start
// holds a kernel lock on "clipstow-<key>.lock" in the user's private runtime folder and listens
// on a local socket beside it; a later start finds the lock taken and asks the holder to bring its
// window forward. The kernel drops the lock with its process however that ends, so a crash never
// leaves a lock behind; the socket file a crash leaves is replaced by the next holder.
class SingleInstance : public QObject
{
public:
    // folder: an absolute path from FindPrivateFolder; any other is refused (see Failure()).
    SingleInstance(const QString &folder, const QString &key);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // This process holds the lock. False also when the lock file cannot be opened at all, with
    // Failure() saying why.
    bool Primary() const { return m_lockFd >= 0; }
    const QString &Failure() const { return m_failure; }

    // The holder: answers later starts of the same user. Each request runs onActivate with the
    // activation token the later start was given by its launcher (empty when none), on this
    // thread's event loop. False, with Failure() saying why, when nobody can reach us.
    bool Listen(std::function<void(const QByteArray &token)> onActivate);

    // A later start: asks the holder to come forward, waiting up to the given time for the holder
    // to listen (it may be starting itself). True once the request was delivered; a socket held
    // by another user is never told anything.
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
