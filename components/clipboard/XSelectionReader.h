// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ChangeReader.h"

#include <QHash>
#include <QString>

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

// Reads the CLIPBOARD selection of the X server named by DISPLAY through a connection and an
// unmapped window of its own: the targets of an owner and each target's bytes, INCR transfers
// included. Used only on the change reader's thread, one change at a time.
class XSelectionReader
{
public:
    // Null when no X server can be reached.
    static std::unique_ptr<XSelectionReader> Connect();
    ~XSelectionReader();
    XSelectionReader(const XSelectionReader &) = delete;
    XSelectionReader &operator=(const XSelectionReader &) = delete;

    // What the change reader reads of the owner whose ownership began at time.
    std::unique_ptr<clipboard::ChangeSource> Change(xcb_timestamp_t time);

private:
    // Properties used for our reads, in turn: an owner still writing a transfer we gave up on
    // writes into a property we will not read again for a while.
    static constexpr int PropertyPool = 16;

    enum class Outcome { Done, Refused, TooBig, Interrupted };

    struct Atoms {
        xcb_atom_t clipboard = XCB_NONE;
        xcb_atom_t targets = XCB_NONE;
        xcb_atom_t incr = XCB_NONE;
        xcb_atom_t multiple = XCB_NONE;
        xcb_atom_t timestamp = XCB_NONE;
        xcb_atom_t saveTargets = XCB_NONE;
        xcb_atom_t transfer[PropertyPool] = {};
    };

    // The request in flight and what the server has said of it.
    struct Fetch {
        xcb_atom_t property = XCB_NONE;
        xcb_atom_t target = XCB_NONE;
        bool notified = false;
        xcb_atom_t notifiedProperty = XCB_NONE;
        bool newValue = false;
    };

    class Source;

    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    Atoms m_atoms;
    std::size_t m_chunk;
    int m_nextProperty = 0;
    Fetch m_fetch;
    QHash<QString, xcb_atom_t> m_atomOf;
    QHash<xcb_atom_t, QString> m_nameOf;

    XSelectionReader(xcb_connection_t *connection, xcb_window_t window, const Atoms &atoms);

    std::optional<QStringList> targets(xcb_timestamp_t time, const clipboard::ReadContext &context);
    clipboard::OpenedTarget read(
        const QString &target, xcb_timestamp_t time, const clipboard::ReadContext &context);
    Outcome transfer(xcb_atom_t target, xcb_timestamp_t time,
        const clipboard::ReadContext &context, QByteArray &bytes);
    Outcome readIncr(const clipboard::ReadContext &context, QByteArray &bytes);
    bool waitUntil(bool Fetch::*flag, const clipboard::ReadContext &context);
    void dispatch(const xcb_generic_event_t *event);
    xcb_atom_t atomOf(const QString &name);
    QStringList namesOf(const std::vector<xcb_atom_t> &atoms);
};
