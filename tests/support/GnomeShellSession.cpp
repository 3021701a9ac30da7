// SPDX-License-Identifier: GPL-3.0-or-later
#include "GnomeShellSession.h"

#include "components/clipboard/GnomeBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// The whole file, trimmed; an empty string when it cannot be opened.
QString ReadFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Blocks for up to ten seconds. A failure comes back as an error message, which every caller tells
// apart by the reply's type.
QDBusMessage ShellCall(const QString &path, const QString &interface, const QString &method,
    const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell"), path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

} // namespace

// Startup creates the work folder, forks the script, waits for its bus-address file, then polls
// the shell's version. Then it reads the X11 variables and starts Xwayland. Both waiting loops
// share one sixty-second deadline. Each failure returns early, leaving Running false.
GnomeShellSession::GnomeShellSession(const std::string &extensionDir)
{
    char folder[] = "/tmp/clipstow-gnome-XXXXXX";
    if (!mkdtemp(folder))
        return;
    m_work = folder;
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leads a new process group whose id is its pid, which the destructor signals as
        // -m_group.
        setsid();
        // Should the test die, its shell goes too (timeout passes the signal on).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The shell talks a lot; its words go to a file, so no pipe of the caller stays open.
        const std::string log = m_work + "/shell.log";
        // stdout truncates the log and stderr appends to it, so both land in one file.
        std::freopen(log.c_str(), "w", stdout);
        std::freopen(log.c_str(), "a", stderr);
        // The script is given the extension folder and the work folder. The parent then waits in
        // that work folder for bus-address and shell-pid.
        execlp("timeout", "timeout", "600", "unshare", "--mount", "--net", "sh",
            GNOME_SESSION_SCRIPT, extensionDir.c_str(), m_work.c_str(),
            static_cast<char *>(nullptr));
        // Reached only when exec fails.
        _exit(127);
    }
    if (pid < 0)
        return;
    m_group = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string addressFile = m_work + "/bus-address";
    while (!std::filesystem::exists(addressFile)) {
        // When the child has already ended, or the deadline has passed, the session gives up. With
        // m_group at -1 the destructor signals no group.
        if (waitpid(pid, nullptr, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
            m_group = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_address = ReadFile(addressFile);
    // The shell's pid is the namespace target that nsenter uses in OnXwayland.
    m_shell = ReadFile(m_work + "/shell-pid").toInt();
    // libdbus reads the address once per process: this must come before any use of the bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8().constData(), 1);

    // Ready once the shell answers for its version; the extensions are enabled by then.
    for (;;) {
        const QDBusMessage reply = ShellCall(QStringLiteral("/org/gnome/Shell"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
            {QStringLiteral("org.gnome.Shell"), QStringLiteral("ShellVersion")});
        if (reply.type() == QDBusMessage::ReplyMessage)
            break;
        // Clearing the address as well keeps Running false.
        if (waitpid(pid, nullptr, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
            m_group = -1;
            m_address.clear();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // X11 programs need the display of the shell's Xwayland and the cookie it made for it.
    for (auto [name, value] : {std::pair {"DISPLAY", &m_display}, {"XAUTHORITY", &m_xauthority}}) {
        *value = Eval(QStringLiteral("imports.gi.GLib.getenv('%1')").arg(QLatin1String(name)))
                     .value_or(QString());
        // Eval gives the value as JSON text, so a display read back as ":0" in quotes becomes :0.
        value->remove(QLatin1Char('"'));
    }
    // The shell starts Xwayland for the first X11 client; have that done before any test relies
    // on a quick answer from it.
    OnXwayland({QStringLiteral("xprop"), QStringLiteral("-root"), QStringLiteral("-len"),
        QStringLiteral("1")});
}

// Returns the first entry in the runtime folder whose name starts with wayland-, does not end in
// .lock, and is a socket. A missing folder gives an empty string.
std::string GnomeShellSession::WaylandSocket() const
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(m_work + "/runtime", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket())
            return entry.path().string();
    }
    return {};
}

GnomeShellSession::~GnomeShellSession()
{
    // After SIGTERM the group gets up to 100 checks of 50 ms, about five seconds, for the leader
    // to end.
    if (m_group > 0) {
        kill(-m_group, SIGTERM);
        // The shell may hang on its way out: its group gets a few seconds, then no choice.
        for (int tries = 0; tries < 100 && waitpid(m_group, nullptr, WNOHANG) == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Sent in every case, so members of the group that outlived the leader are ended too, and
        // the leader is then reaped.
        kill(-m_group, SIGKILL);
        waitpid(m_group, nullptr, 0);
    }
    if (!m_work.empty())
        std::filesystem::remove_all(m_work);
}

std::optional<QString> GnomeShellSession::Eval(const QString &script) const
{
    const QDBusMessage reply = ShellCall(QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"), {script});
    // A good reply carries two arguments: whether the script ran without throwing, and its result
    // as JSON text.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2
        || !reply.arguments()[0].toBool())
        return std::nullopt;
    return reply.arguments()[1].toString();
}

bool GnomeShellSession::SetClipboard(const QString &type, const QByteArray &bytes) const
{
    // The bytes travel as base64 so that binary content and quotes cannot break the JavaScript
    // string. For example, "hi" is passed as aGk=. The type is inserted as it stands.
    const QString script
        = QStringLiteral("const {GLib, St} = imports.gi;"
                         "St.Clipboard.get_default().set_content(St.ClipboardType.CLIPBOARD, '%1',"
                         " new GLib.Bytes(GLib.base64_decode('%2')));")
              .arg(type, QString::fromLatin1(bytes.toBase64()));
    return Eval(script).has_value();
}

QStringList GnomeShellSession::ClipboardTypes() const
{
    const auto listed
        = Eval(QStringLiteral("JSON.stringify(imports.gi.St.Clipboard.get_default()"
                              ".get_mimetypes(imports.gi.St.ClipboardType.CLIPBOARD))"));
    QStringList types;
    if (!listed)
        return types;
    // Eval returns the value as JSON text: a JSON string holding the JSON array.
    QString text = *listed;
    // For example, the result "[\"text/plain\",\"image/png\"]" loses its backslashes and splits on
    // quotes. Only the parts holding a slash are kept, giving text/plain and image/png. A failed
    // Eval gives an empty list.
    text.remove(QLatin1Char('\\'));
    for (const QString &part : text.split(QLatin1Char('"'))) {
        if (part.contains(QLatin1Char('/')))
            types.append(part);
    }
    return types;
}

bool GnomeShellSession::NoteClipboardOwners() const
{
    // Each call starts a fresh list and connects a handler to owner changes. The trailing 0 gives
    // the script a plain value to return.
    return Eval(
        QStringLiteral(
            "const {Meta} = imports.gi; globalThis._clipstowOwners = [];"
            "global.display.get_selection().connect('owner-changed', (_s, type, source) => {"
            " if (type === Meta.SelectionType.SELECTION_CLIPBOARD)"
            "  globalThis._clipstowOwners.push(!source ? 'none'"
            "   : source instanceof Meta.SelectionSourceMemory ? 'shell' : 'program'); }); 0"))
        .has_value();
}

QStringList GnomeShellSession::NotedClipboardOwners() const
{
    // Empty when Eval fails, which includes a call before NoteClipboardOwners, since the list does
    // not exist then.
    QString noted
        = Eval(QStringLiteral("globalThis._clipstowOwners.join(' ')")).value_or(QString());
    noted.remove(QLatin1Char('"'));
    return noted.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

namespace {

QStringList OnXwaylandArguments(
    pid_t shell, const QString &display, const QString &xauthority, const QStringList &command)
{
    // For example, xprop -root becomes nsenter -t <shell pid> -m -n env DISPLAY=… XAUTHORITY=…
    // xprop -root. This enters the shell's mount and network namespaces before setting both
    // variables.
    return QStringList {QStringLiteral("-t"), QString::number(shell), QStringLiteral("-m"),
               QStringLiteral("-n"), QStringLiteral("env"), QStringLiteral("DISPLAY=") + display,
               QStringLiteral("XAUTHORITY=") + xauthority}
    + command;
}

} // namespace

QByteArray GnomeShellSession::OnXwayland(const QStringList &command, const QByteArray &input) const
{
    QProcess process;
    process.start(
        QStringLiteral("nsenter"), OnXwaylandArguments(m_shell, m_display, m_xauthority, command));
    process.write(input);
    // Closing stdin lets the program see the end of its input.
    process.closeWriteChannel();
    // After at most thirty seconds, whatever standard output has gathered is returned; standard
    // error is not.
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

pid_t GnomeShellSession::StartOnXwayland(const QStringList &command, const QByteArray &input) const
{
    int in[2];
    if (pipe(in) != 0)
        return -1;
    const QStringList arguments = QStringList {QStringLiteral("nsenter")}
        + OnXwaylandArguments(m_shell, m_display, m_xauthority, command);
    std::vector<std::string> argv;
    for (const QString &argument : arguments)
        argv.push_back(argument.toStdString());
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, the pipe's read end becomes standard input and both original descriptors
        // are closed. Its output goes to /dev/null.
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        close(in[1]);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char *> args;
        for (auto &argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        // execvp looks nsenter up on PATH.
        execvp(args[0], args.data());
        _exit(127);
    }
    // With its read end closed here, the child holds the only reader. An input larger than the
    // pipe can buffer keeps the write below waiting until the program has read it.
    close(in[0]);
    // A program that ends before it has read everything must cost an error, not this process.
    signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] const auto written = write(in[1], input.constData(), input.size());
    // Closing the write end gives the program end of input; the returned pid is left for the
    // caller to stop and reap.
    close(in[1]);
    return pid;
}

bool GnomeShellSession::SetExtensionEnabled(const QString &uuid, bool enabled) const
{
    const QDBusMessage reply = ShellCall(QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.gnome.Shell.Extensions"),
        enabled ? QStringLiteral("EnableExtension") : QStringLiteral("DisableExtension"), {uuid});
    // Success needs a reply whose first argument is true.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments()[0].toBool();
}

bool GnomeShellSession::ExtensionReady() const
{
    const QDBusMessage reply = ShellCall(QString::fromLatin1(GnomeObjectPath),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"), {});
    // Ready when the introspection XML of the extension's object path names its interface.
    return reply.type() == QDBusMessage::ReplyMessage
        && reply.arguments().value(0).toString().contains(QString::fromLatin1(GnomeInterface));
}

int GnomeShellSession::ExtensionState(const QString &uuid) const
{
    const QDBusMessage reply = ShellCall(QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.gnome.Shell.Extensions"), QStringLiteral("GetExtensionInfo"), {uuid});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const QVariantMap info = qdbus_cast<QVariantMap>(reply.arguments()[0]);
    // The info is a map; a failed call or a map without a state entry gives -1.
    return info.contains(QStringLiteral("state")) ? info.value(QStringLiteral("state")).toInt()
                                                  : -1;
}
