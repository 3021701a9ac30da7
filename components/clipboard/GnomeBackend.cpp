// SPDX-License-Identifier: GPL-3.0-or-later
#include "GnomeBackend.h"

#include "XClipboardServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

namespace {

const QString Marker = QStringLiteral("application/x-clipstow-owner");
// The extension answers from the shell's main loop, which is busiest at login, when Clipstow
// starts; a shell that takes longer than this is not one to lean on for every copy. Without a
// shell on the bus the call fails at once, so only a busy shell costs the wait.
constexpr int HelloTimeoutMs = 3000;
// What GNOME Shell calls itself as the window manager of its Xwayland.
const QString ShellWindowManager = QStringLiteral("GNOME Shell");
// The most an unprivileged process may ask for by default (/proc/sys/fs/pipe-max-size).
constexpr int PipeSize = 1 << 20;

struct OfferEntry {
    QString type;
    QByteArray bytes;
};

QDBusArgument &operator<<(QDBusArgument &out, const OfferEntry &entry)
{
    out.beginStructure();
    out << entry.type << entry.bytes;
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, OfferEntry &entry)
{
    in.beginStructure();
    in >> entry.type >> entry.bytes;
    in.endStructure();
    return in;
}

} // namespace

Q_DECLARE_METATYPE(OfferEntry)

namespace {

QDBusMessage ExtensionCall(const char *method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(GnomeShellName),
        QString::fromLatin1(GnomeObjectPath), QString::fromLatin1(GnomeInterface),
        QString::fromLatin1(method));
}

// One target of the change being read.
struct IncomingTarget {
    QString type;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray bytes;
    bool ended = false;    // the pipe reached its end
    bool answered = false; // the extension took the request
    bool failed = false;
};

// Lives on the worker thread: receives the extension's signal, reads the pipes, enforces the
// deadline. Everything it touches after construction is its own.
class GnomeWorker : public QObject
{
    Q_OBJECT

public:
    GnomeWorker(QDBusConnection bus, QObject *gui)
        : m_bus(std::move(bus))
        , m_gui(gui)
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &GnomeWorker::expire);
    }

    ~GnomeWorker() override { abandon(); }

    void start(TargetChooser chooser, ClipboardBackend::ChangeHandler onChange)
    {
        m_chooser = std::move(chooser);
        m_onChange = std::move(onChange);
        // Only the owner of org.gnome.Shell's name gets through: QtDBus matches the sender.
        m_bus.connect(QString::fromLatin1(GnomeShellName), QString::fromLatin1(GnomeObjectPath),
            QString::fromLatin1(GnomeInterface), QStringLiteral("Changed"), this,
            SLOT(changed(uint, QStringList)));
    }

    void offer(const ClipboardContent &content)
    {
        QList<OfferEntry> entries;
        for (const auto &[type, bytes] : content)
            entries.append({type, bytes});
        QDBusMessage call = ExtensionCall("Offer");
        call << QVariant::fromValue(entries);
        // Fire and forget: the new owner comes back as a change carrying our marker.
        m_bus.send(call);
    }

public slots:
    void changed(uint change, const QStringList &targets)
    {
        abandon(); // the newest content is the one to read
        if (targets.contains(Marker)) {
            // Our own copy-back, or a copy of it: reported for its targets, never read back.
            post(targets, {});
            return;
        }
        QStringList wanted;
        try {
            wanted = m_chooser(targets);
        } catch (...) {
            // The chooser is the caller's; nothing it throws may end this thread.
            wanted.clear();
        }
        wanted.removeDuplicates();
        m_targets = targets;
        m_reading = true;
        for (const QString &type : std::as_const(wanted)) {
            if (targets.contains(type))
                request(change, type);
        }
        m_deadline.start(ChangeDeadline);
        finishIfDone();
    }

private:
    QDBusConnection m_bus;
    QObject *m_gui;
    TargetChooser m_chooser;
    ClipboardBackend::ChangeHandler m_onChange;
    QTimer m_deadline {this};
    bool m_reading = false;
    QStringList m_targets;
    std::vector<std::unique_ptr<IncomingTarget>> m_parts;

    void request(uint change, const QString &type)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        // The extension writes from the shell's main loop: our end being non-blocking is what
        // keeps a slow reader (us) from ever stalling the shell. A pipe that holds more takes a
        // picture in fewer turns of that loop and of ours; the system may refuse, and the
        // usual size still works.
        fcntl(ends[0], F_SETPIPE_SZ, PipeSize);
        auto part = std::make_unique<IncomingTarget>();
        part->type = type;
        part->fd = ends[0];
        QDBusMessage call = ExtensionCall("Transfer");
        call << change << type << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
        close(ends[1]);
        IncomingTarget *raw = part.get();
        part->notifier = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
        connect(part->notifier.get(), &QSocketNotifier::activated, this,
            [this, raw] { readSome(raw); });
        auto *watcher = new QDBusPendingCallWatcher(
            m_bus.asyncCall(call, static_cast<int>(ChangeDeadline.count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, raw, watcher] {
            watcher->deleteLater();
            answered(raw, !watcher->isError());
        });
        m_parts.push_back(std::move(part));
    }

    bool current(const IncomingTarget *part) const
    {
        for (const auto &held : m_parts) {
            if (held.get() == part)
                return true;
        }
        return false;
    }

    void answered(IncomingTarget *part, bool ok)
    {
        if (!current(part))
            return; // a read abandoned since
        part->answered = true;
        if (!ok)
            endPart(*part, true);
        finishIfDone();
    }

    void readSome(IncomingTarget *part)
    {
        if (!current(part) || part->fd < 0)
            return;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = read(part->fd, buffer, sizeof buffer);
            if (got > 0) {
                if (static_cast<std::size_t>(part->bytes.size()) + static_cast<std::size_t>(got)
                    > TargetSizeCap) {
                    endPart(*part, true); // refused rather than held
                    break;
                }
                part->bytes.append(buffer, got);
                continue;
            }
            if (got == 0) {
                endPart(*part, false);
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                endPart(*part, true);
            break;
        }
        finishIfDone();
    }

    void endPart(IncomingTarget &part, bool failed)
    {
        part.notifier.reset();
        if (part.fd >= 0)
            close(part.fd);
        part.fd = -1;
        part.ended = true;
        part.failed = part.failed || failed;
        if (part.failed)
            part.bytes = {};
    }

    void finishIfDone()
    {
        if (!m_reading)
            return;
        QHash<QString, QByteArray> contents;
        for (const auto &part : m_parts) {
            if (!part->ended || !part->answered)
                return;
            if (!part->failed)
                contents.insert(part->type, std::move(part->bytes));
        }
        const QStringList targets = m_targets;
        abandon();
        post(targets, std::move(contents));
    }

    void expire()
    {
        // What arrived whole counts; anything still open is dropped.
        for (auto &part : m_parts) {
            if (!part->ended)
                endPart(*part, true);
            part->answered = true;
        }
        finishIfDone();
    }

    void abandon()
    {
        for (auto &part : m_parts)
            endPart(*part, true);
        m_parts.clear();
        m_targets.clear();
        m_reading = false;
        m_deadline.stop();
    }

    void post(QStringList targets, QHash<QString, QByteArray> contents)
    {
        auto snapshot = std::make_shared<const ClipboardSnapshot>(
            ClipboardSnapshot {std::move(targets), std::move(contents)});
        QMetaObject::invokeMethod(
            m_gui, [onChange = m_onChange, snapshot] { onChange(snapshot); }, Qt::QueuedConnection);
    }
};

class GnomeBackend final : public ClipboardBackend
{
public:
    GnomeBackend(const QString &connectionName, std::unique_ptr<XClipboardServer> xwayland)
        : m_connectionName(connectionName)
        , m_xwayland(std::move(xwayland))
    {
        m_worker = new GnomeWorker(QDBusConnection(connectionName), m_gui.get());
        m_worker->moveToThread(&m_thread);
        m_thread.setObjectName(QStringLiteral("clipboard-gnome"));
        m_thread.start();
    }

    ~GnomeBackend() override
    {
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        QDBusConnection bus(m_connectionName);
        bus.interface()->unregisterService(QString::fromLatin1(GnomeClipstowName));
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    GnomeBackend(const GnomeBackend &) = delete;
    GnomeBackend &operator=(const GnomeBackend &) = delete;

    void Start(TargetChooser chooser, ChangeHandler onChange) override
    {
        // Blocking: once Start returns, every later change is reported.
        QMetaObject::invokeMethod(
            m_worker,
            [worker = m_worker, chooser = std::move(chooser), onChange = std::move(onChange)] {
                worker->start(chooser, onChange);
            },
            Qt::BlockingQueuedConnection);
    }

    void Offer(ClipboardContent content) override
    {
        // The shell passes an X owner's every target on to Wayland programs and reports it to
        // the extension like any other copy, our marker among the targets. The extension's own
        // offer can hold one form only: it is for a session without Xwayland.
        if (m_xwayland) {
            m_xwayland->Offer(std::move(content));
            return;
        }
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, content = std::move(content)] { worker->offer(content); },
            Qt::QueuedConnection);
    }

    const char *Name() const override { return "gnome"; }

private:
    QString m_connectionName;
    std::unique_ptr<XClipboardServer> m_xwayland; // null: offers go through the extension
    std::unique_ptr<QObject> m_gui = std::make_unique<QObject>();
    QThread m_thread;
    GnomeWorker *m_worker = nullptr; // lives on m_thread, deleted there
};

// At login the shell reports our extension switched on a moment (a quarter of a second, seen
// here) before its object is on the bus: the legacy form loads its logic after being enabled. A
// Clipstow started in that moment still takes this backend, whose changes begin to come once
// the object is there; one asking a shell without our extension on does without it at once.
bool ExtensionLoading(QDBusConnection &bus, const QDBusMessage &hello)
{
    static const QStringList notThereYet {
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface")};
    if (!notThereYet.contains(hello.errorName()))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(GnomeShellName),
        QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.gnome.Shell.Extensions"),
        QStringLiteral("GetExtensionInfo"));
    call << QString::fromLatin1(GnomeExtensionUuid);
    const QDBusMessage info = bus.call(call, QDBus::Block, HelloTimeoutMs);
    if (info.type() != QDBusMessage::ReplyMessage || info.arguments().isEmpty())
        return false;
    // The shell's extension states: 1 enabled (active), 8 being enabled (GNOME 45 and later).
    const int state
        = qdbus_cast<QVariantMap>(info.arguments()[0]).value(QStringLiteral("state"), -1).toInt();
    return state == 1 || state == 8;
}

} // namespace

std::unique_ptr<ClipboardBackend> MakeGnomeBackend()
{
    static std::atomic<int> instances {0};
    qDBusRegisterMetaType<OfferEntry>();
    qDBusRegisterMetaType<QList<OfferEntry>>();

    const QString connectionName = QStringLiteral("clipstow-gnome-%1").arg(++instances);
    QDBusConnection bus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    const auto giveUp = [&] {
        QDBusConnection::disconnectFromBus(connectionName);
        return nullptr;
    };
    if (!bus.isConnected()
        || !(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        return giveUp();
    // Another Clipstow already has the extension's ear: this one does without.
    const auto claimed = bus.interface()->registerService(QString::fromLatin1(GnomeClipstowName),
        QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!claimed.isValid() || claimed.value() != QDBusConnectionInterface::ServiceRegistered)
        return giveUp();
    const QDBusMessage hello = bus.call(ExtensionCall("Hello"), QDBus::Block, HelloTimeoutMs);
    if (hello.type() != QDBusMessage::ReplyMessage && !ExtensionLoading(bus, hello)) {
        bus.interface()->unregisterService(QString::fromLatin1(GnomeClipstowName));
        return giveUp();
    }
    // Only the shell's own Xwayland hands our copies on; any other X server (a nested one, or
    // one reached over ssh) would keep them to itself.
    std::unique_ptr<XClipboardServer> xwayland;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        xwayland = XClipboardServer::Connect();
        if (xwayland && xwayland->WindowManager() != ShellWindowManager)
            xwayland.reset();
    }
    return std::make_unique<GnomeBackend>(connectionName, std::move(xwayland));
}

#include "GnomeBackend.moc"
