// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr qsizetype MaxRequest = 512;
constexpr qsizetype MaxToken = 256;

// Keeps a name usable as one file name and short enough for a socket path.
QString FileSafe(const QString &name)
{
    QString safe;
    for (const QChar c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
            || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_' || c == u':';
        safe += plain ? c : u'_';
    }
    if (safe.size() > 48)
        return QString::fromLatin1(
            QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
    return safe;
}

// An activation token is printable ASCII without blanks; anything else is dropped, not passed on.
QByteArray CheckedToken(const QByteArray &token)
{
    if (token.size() > MaxToken)
        return {};
    const bool printable
        = std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    return printable ? token : QByteArray();
}

// Only the user who runs us may ask, and only that user's holder is told: the folder is private
// already, and the peer's credentials say so again, on both ends.
bool SameUser(const QLocalSocket &socket)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(
            static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size)
        != 0)
        return false;
    return peer.uid == geteuid();
}

QString SystemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Why info does not describe a folder that this user alone may enter, or "" when it does.
QString NotPrivate(const struct stat &info)
{
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("is not a folder");
    if (info.st_uid != geteuid())
        return QStringLiteral("belongs to another user (uid %1)").arg(info.st_uid);
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("is open to other users (mode %1)")
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

} // namespace

QString DisplayKey(
    const QString &platform, const QString &x11Display, const QString &waylandDisplay)
{
    if (platform == QLatin1String("xcb")) {
        QString display = x11Display;
        if (display.startsWith(QLatin1String("unix:")))
            display.remove(0, 4);
        const qsizetype colon = display.lastIndexOf(u':');
        const qsizetype dot = display.indexOf(u'.', colon);
        if (colon >= 0 && dot > colon)
            display.truncate(dot);
        return FileSafe(QStringLiteral("x11-") + display);
    }
    if (platform == QLatin1String("wayland")) {
        const QString socket
            = waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : waylandDisplay;
        return FileSafe(socket.startsWith(QLatin1String("wayland"))
                ? socket
                : QStringLiteral("wayland-") + socket);
    }
    return FileSafe(platform);
}

PrivateFolder FindPrivateFolder(const QString &runtimeDir, const QString &tempDir)
{
    struct stat info {
    };
    // The session's folder is taken as the session names it; a link to it is fine.
    if (QDir::isAbsolutePath(runtimeDir)
        && stat(QFile::encodeName(runtimeDir).constData(), &info) == 0
        && NotPrivate(info).isEmpty())
        return {QDir::cleanPath(runtimeDir), {}};

    const QString base = QDir::isAbsolutePath(tempDir) ? tempDir : QStringLiteral("/tmp");
    const QString folder = QDir::cleanPath(base + QStringLiteral("/clipstow-%1").arg(geteuid()));
    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {{},
            QStringLiteral("cannot make the private folder %1: %2").arg(folder, SystemReason())};
    // Made by someone else first, it is not ours to use: they could read or take its names.
    if (lstat(path.constData(), &info) != 0)
        return {
            {}, QStringLiteral("cannot use the private folder %1: %2").arg(folder, SystemReason())};
    if (const QString why = NotPrivate(info); !why.isEmpty())
        return {{},
            QStringLiteral("%1 %2, so it cannot be Clipstow's private folder; remove it, or set "
                           "XDG_RUNTIME_DIR to a folder of yours that only you may enter")
                .arg(folder, why)};
    return {folder, {}};
}

SingleInstance::SingleInstance(const QString &folder, const QString &key)
    : m_folder(folder)
    , m_key(key)
{
    if (!QDir::isAbsolutePath(folder)) {
        m_failure = QStringLiteral("no private folder for the lock");
        return;
    }
    const QByteArray path = QFile::encodeName(LockPath());
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_failure = QStringLiteral("cannot open %1: %2").arg(LockPath(), SystemReason());
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    m_lockFd = fd;
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lockFd >= 0)
        close(m_lockFd); // releases the lock; the file stays, so nobody locks a twin of it
}

QString SingleInstance::LockPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("clipstow-%1.lock").arg(m_key));
}

QString SingleInstance::SocketPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("clipstow-%1.socket").arg(m_key));
}

bool SingleInstance::Listen(std::function<void(const QByteArray &)> onActivate)
{
    if (!Primary())
        return false;
    m_onActivate = std::move(onActivate);
    // We hold the lock, so a socket file left here is a dead holder's.
    QLocalServer::removeServer(SocketPath());
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&m_server, &QLocalServer::newConnection, this, [this] { answer(); });
    if (m_server.listen(SocketPath()))
        return true;
    m_failure = QStringLiteral("cannot listen at %1: %2").arg(SocketPath(), m_server.errorString());
    return false;
}

void SingleInstance::answer()
{
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        if (!SameUser(*client)) {
            client->abort();
            continue;
        }
        QObject::connect(client, &QLocalSocket::readyRead, this, [this, client] {
            if (!client->canReadLine()) {
                if (client->bytesAvailable() > MaxRequest)
                    client->abort();
                return;
            }
            const QByteArray line = client->readLine(MaxRequest).trimmed();
            const qsizetype blank = line.indexOf(' ');
            const QByteArray command = blank < 0 ? line : line.left(blank);
            if (command != "activate") {
                client->abort();
                return;
            }
            const QByteArray token = blank < 0 ? QByteArray() : CheckedToken(line.mid(blank + 1));
            client->write("ok\n");
            client->flush();
            client->disconnectFromServer();
            if (m_onActivate)
                m_onActivate(token);
        });
    }
}

bool SingleInstance::ActivateRunning(const QByteArray &token, int milliseconds) const
{
    const QDeadlineTimer deadline(milliseconds);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(SocketPath());
        if (socket.waitForConnected(
                static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50); // the holder has its lock but is not listening yet
    }
    if (!SameUser(socket))
        return false;
    const QByteArray checked = CheckedToken(token);
    socket.write(checked.isEmpty() ? QByteArray("activate\n") : "activate " + checked + "\n");
    if (!socket.waitForBytesWritten(
            static_cast<int>(std::max<qint64>(deadline.remainingTime(), 100))))
        return false;
    // A holder busy with a long batch answers late; the request waits in its queue meanwhile.
    socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 100)));
    return true;
}
