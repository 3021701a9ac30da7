#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>
#include <string>

// A headless GNOME Shell 43 of its own for one test program (tests/support/gnome-shell-session.sh
// under `timeout` and `unshare --mount --net`), with one extension folder enabled before it
// starts. The constructor returns once the shell answers on its private session bus, and points
// DBUS_SESSION_BUS_ADDRESS of this process at that bus: construct it before anything in the
// process touches D-Bus. The destructor stops the whole process group.
class GnomeShellSession
{
public:
    explicit GnomeShellSession(const std::string &extensionDir);
    ~GnomeShellSession();
    GnomeShellSession(const GnomeShellSession &) = delete;
    GnomeShellSession &operator=(const GnomeShellSession &) = delete;

    bool Running() const { return m_group > 0 && !m_address.isEmpty(); }
    const QString &BusAddress() const { return m_address; }
    // The shell's Wayland socket as a full path, fit for WAYLAND_DISPLAY; "" when none.
    std::string WaylandSocket() const;

    // Runs JavaScript in the shell (Eval, allowed by its unsafe mode); the result as text, or
    // nothing when it threw or the call failed.
    std::optional<QString> Eval(const QString &script) const;
    // Puts bytes on the clipboard as the shell's own copy of one type; no focus needed.
    bool SetClipboard(const QString &type, const QByteArray &bytes) const;
    // The types the clipboard offers now.
    QStringList ClipboardTypes() const;
    // Runs an X11 program inside the shell's namespaces with DISPLAY set to its Xwayland, with
    // `input` as its standard input: to its end (returning what it wrote), or in the background
    // (returning its process id; the caller stops it).
    QByteArray OnXwayland(const QStringList &command, const QByteArray &input = {}) const;
    pid_t StartOnXwayland(const QStringList &command, const QByteArray &input) const;

    // Switches an installed extension off or on through the shell, as `gnome-extensions` does.
    bool SetExtensionEnabled(const QString &uuid, bool enabled) const;
    // 1 when enabled and running, as the shell's extension state says; -1 when unknown.
    int ExtensionState(const QString &uuid) const;

private:
    pid_t m_group = -1;
    pid_t m_shell = -1;
    std::string m_work;
    QString m_address;
    QString m_display;
    QString m_xauthority;
};
