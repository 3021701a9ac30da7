// SPDX-License-Identifier: GPL-3.0-or-later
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
    // From NoteClipboardOwners on, the shell notes each new owner of the clipboard: "none" when
    // it is cleared, "shell" for a copy the shell holds itself, "program" for another program.
    // An owner that goes away shows as "none" and then "shell": the shell keeping its content.
    bool NoteClipboardOwners() const;
    QStringList NotedClipboardOwners() const;
    // True once the last owners noted are "none" and then "shell".
    bool KeptClipboardOfDepartedOwner() const
    {
        return NotedClipboardOwners().join(QLatin1Char(' ')).endsWith(QLatin1String("none shell"));
    }
    // Runs an X11 program inside the shell's namespaces with DISPLAY set to its Xwayland, with
    // `input` as its standard input: to its end (returning what it wrote), or in the background
    // (returning its process id; the caller stops it).
    QByteArray OnXwayland(const QStringList &command, const QByteArray &input = {}) const;
    pid_t StartOnXwayland(const QStringList &command, const QByteArray &input) const;

    // Switches an installed extension off or on through the shell, as `gnome-extensions` does.
    bool SetExtensionEnabled(const QString &uuid, bool enabled) const;
    // 1 when enabled and running, as the shell's extension state says; -1 when unknown.
    int ExtensionState(const QString &uuid) const;
    // True once our extension's object is on the bus: the shell loads it after calling it
    // enabled, so only then does it answer.
    bool ExtensionReady() const;

private:
    pid_t m_group = -1;
    pid_t m_shell = -1;
    std::string m_work;
    QString m_address;
    QString m_display;
    QString m_xauthority;
};
