// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WaitFor.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

// The window that owns a selection (the clipboard unless named) now, asked from a connection of
// our own; 0 for none.
inline xcb_window_t ClipboardOwner(const char *name = "CLIPBOARD")
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    xcb_window_t owner = XCB_NONE;
    if (!xcb_connection_has_error(connection)) {
        if (xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr)) {
            if (xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
                    connection, xcb_get_selection_owner(connection, atom->atom), nullptr)) {
                owner = reply->owner;
                std::free(reply);
            }
            std::free(atom);
        }
    }
    xcb_disconnect(connection);
    return owner;
}

// Puts data on the real X clipboard from another process (xclip), as another program would, and
// returns once that process owns the clipboard (false if it never does). xclip hands the
// selection to a child that may take it only after the command has ended.
inline bool OfferWithXclip(const QString &target, const QByteArray &bytes)
{
    // xclip has read the whole file before its command returns, so the file goes with this call.
    QTemporaryFile file;
    file.open();
    file.write(bytes);
    file.close();
    const xcb_window_t before = ClipboardOwner();
    // The child holds xclip's output pipe open until another owner takes the selection or X goes
    // away, so its output goes to /dev/null.
    const std::string command = "xclip -selection clipboard -t '" + target.toStdString() + "' -i '"
        + file.fileName().toStdString() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    return WaitFor([&] {
        const xcb_window_t owner = ClipboardOwner();
        return owner != XCB_NONE && owner != before;
    });
}

// What the clipboard's owner gives for a target, read by xclip. The event loop runs meanwhile,
// so an owner in this process answers too; empty when there is no answer.
inline QByteArray ReadWithXclip(const QString &target)
{
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
    if (!WaitFor([&] { return xclip.state() == QProcess::NotRunning; }))
        return {};
    return xclip.readAllStandardOutput();
}
