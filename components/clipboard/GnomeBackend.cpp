// SPDX-License-Identifier: GPL-3.0-or-later
#include "GnomeBackend.h"

#include "XClipboardServer.h"
#include "components/clipboard/ChangeReader.h"
#include "components/clipboard/OwnerMarker.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QThread>

#include <fcntl.h>

#include <atomic>
#include <optional>

namespace {

// The extension answers from the shell's main loop, which is busiest at login, when Clipstow
// starts; a shell that takes longer than this is not one to lean on for every copy. Without a
// shell on the bus the call fails at once, so only a busy shell costs the wait.
constexpr int HelloTimeoutMs = 3000;
// What GNOME Shell calls itself as the window manager of its Xwayland.
const QString ShellWindowManager = QStringLiteral("GNOME Shell");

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

// One change as the extension announced it: its targets came with the notice, and each
// target's bytes come through a pipe of ours that the extension writes into.
class GnomeChange final : public clipboard::ChangeSource
{
public:
    GnomeChange(QDBusConnection bus, uint change, QStringList targets)
        : m_bus(std::move(bus))
        , m_change(change)
        , m_targets(std::move(targets))
    { }

    std::optional<QStringList> Targets(const clipboard::ReadContext &) override
    {
        return m_targets;
    }

    clipboard::OpenedTarget Open(const QString &type, const clipboard::ReadContext &) override
    {
        int ends[2];
        if (!clipboard::OpenReadPipe(ends))
            return {};
        clipboard::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
        // The extension writes from the shell's main loop: a descriptor that never blocks is
        // what keeps a slow reader (us) from ever stalling the shell.
        fcntl(writeEnd.Get(), F_SETFL, fcntl(writeEnd.Get(), F_GETFL) | O_NONBLOCK);
        QDBusMessage call = ExtensionCall("Transfer");
        call << m_change << type << QVariant::fromValue(QDBusUnixFileDescriptor(writeEnd.Get()));
        // The answer does not matter: a refusal closes the extension's copy of the write end
        // unwritten, and the read ends empty.
        m_bus.send(call);
        return readEnd;
    }

private:
    QDBusConnection m_bus;
    uint m_change;
    QStringList m_targets;
};

// Lives on the worker thread: receives the extension's signal and passes each change to the
// reader. Everything it touches after construction is its own.
class GnomeWorker : public QObject
{
    Q_OBJECT

public:
    GnomeWorker(QDBusConnection bus, clipboard::ChangeReader &reader)
        : m_bus(std::move(bus))
        , m_reader(reader)
    { }

    void start()
    {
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
        if (targets.contains(OwnerMarkerTarget))
            m_reader.ChangedToOwn(targets); // our own copy-back, or a copy of it
        else
            m_reader.Changed(std::make_unique<GnomeChange>(m_bus, change, targets));
    }

private:
    QDBusConnection m_bus;
    clipboard::ChangeReader &m_reader;
};

class GnomeBackend final : public ClipboardBackend
{
public:
    GnomeBackend(const QString &connectionName, std::unique_ptr<XClipboardServer> xwayland)
        : m_connectionName(connectionName)
        , m_xwayland(std::move(xwayland))
    {
        m_worker = new GnomeWorker(QDBusConnection(connectionName), m_reader);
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
        m_reader.Drop();
        QDBusConnection bus(m_connectionName);
        bus.interface()->unregisterService(QString::fromLatin1(GnomeClipstowName));
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    GnomeBackend(const GnomeBackend &) = delete;
    GnomeBackend &operator=(const GnomeBackend &) = delete;

    void Start(TargetChooser chooser, ChangeHandler onChange, WatchState watching) override
    {
        m_reader.Start(std::move(chooser), std::move(onChange), std::move(watching));
        // Blocking: once Start returns, every later change is reported.
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker] { worker->start(); }, Qt::BlockingQueuedConnection);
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
    clipboard::ChangeReader m_reader;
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

std::unique_ptr<ClipboardBackend> MakeGnomeBackend(bool *nameTaken)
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
    // Someone else already has the extension's ear (another Clipstow, or any process that took
    // the name first): this one does without, and says why.
    const auto claimed = bus.interface()->registerService(QString::fromLatin1(GnomeClipstowName),
        QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!claimed.isValid() || claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
        if (nameTaken && claimed.isValid())
            *nameTaken = true;
        return giveUp();
    }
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
