// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <filesystem>
#include <memory>

// The source's side of the X direct-save protocol (XdndDirectSave0), which lets a file manager
// have a dragged picture saved straight into the folder it is dropped on. Qt's drag knows
// nothing of it: this talks to the X server over a connection of its own, on the window that
// sources Qt's drag (the owner of the XdndSelection).
class DirectSave
{
public:
    // The target that announces the protocol in a drag's offer.
    static constexpr const char *Target = "XdndDirectSave0";

    // Null without an X display.
    static std::unique_ptr<DirectSave> Open();
    ~DirectSave();
    DirectSave(const DirectSave &) = delete;
    DirectSave &operator=(const DirectSave &) = delete;

    // Proposes the file name (no folder) to drop targets, on the window that sources the drag
    // now running. False while no drag has started yet.
    bool Announce(const QByteArray &fileName);

    // Answers a drop target's request: writes the file where the target has asked (a local
    // "file:" URI it put on the source window), never replacing a file, and gives the answer
    // the protocol expects, "S" when saved, "F" when not.
    QByteArray Save(const QByteArray &bytes);

    // The local file a URI that a drop target gave names; empty when it names none here.
    static std::filesystem::path LocalPath(const QByteArray &uri);

private:
    DirectSave(xcb_connection_t *connection);
    xcb_connection_t *m_connection;
    xcb_atom_t m_property = XCB_NONE;
    xcb_atom_t m_textPlain = XCB_NONE;
    xcb_atom_t m_selection = XCB_NONE;
    xcb_window_t m_source = XCB_NONE;
};
