// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// Our content as the owner of the CLIPBOARD selection of one X connection, through one window of
// ours: TARGETS, TIMESTAMP, MULTIPLE and each offered target, in INCR chunks where a target is too
// big for one request. Lives on the thread that reads the connection's events; it sends requests
// and flushes, and never waits for anything itself.
class XSelectionOwner
{
public:
    // The window must select PropertyChange: ownership starts at a server time read off it.
    XSelectionOwner(xcb_connection_t *connection, xcb_window_t window);

    XSelectionOwner(const XSelectionOwner &) = delete;
    XSelectionOwner &operator=(const XSelectionOwner &) = delete;

    // Owns the selection with this content as soon as the server has given us a time for it.
    void Take(const ClipboardContent &content);
    // Looks at one event of the connection; the events that are not the owner's pass by.
    void Dispatch(const xcb_generic_event_t *event);
    // Gives up on requestors that stopped taking our chunks; the next time this wants to be
    // called, if any.
    std::optional<std::chrono::steady_clock::time_point> Prune();
    // The targets of the content we own now, in their order; none while another owner has it.
    std::optional<QStringList> Offered() const;
    // Before we go: asks a running clipboard manager to keep the content we own (the
    // freedesktop convention, SAVE_TARGETS on CLIPBOARD_MANAGER), then goes on serving it to
    // the manager. False when we own nothing or no manager runs.
    bool AskManagerToKeep();
    // True once the manager has answered that request, whether it kept the content or not.
    bool ManagerAnswered() const { return m_managerAnswered; }

private:
    using Clock = std::chrono::steady_clock;

    // One of our targets being sent to a requestor in INCR chunks.
    struct Outgoing {
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        xcb_atom_t type = XCB_NONE;
        QByteArray bytes;
        std::size_t sent = 0;
        bool finished = false;
        Clock::time_point lastActivity;
    };

    // Our own content while we own the selection.
    struct Content {
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        std::vector<std::pair<xcb_atom_t, QByteArray>> targets;
        QStringList names;
    };

    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    std::size_t m_chunk;
    xcb_atom_t m_clipboard, m_targets, m_timestamp, m_multiple, m_atomPair, m_incr, m_ownTime,
        m_manager, m_saveTargets, m_saveProperty;
    bool m_managerAnswered = false;
    QHash<QString, xcb_atom_t> m_atoms;
    std::optional<ClipboardContent> m_awaitingTime;
    std::optional<Content> m_content;
    std::vector<Outgoing> m_outgoing;

    xcb_atom_t atom(const QString &name);
    void own(xcb_timestamp_t time);
    void serve(const xcb_selection_request_event_t &request);
    bool answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, bool incrAllowed);
    void serveMultiple(const xcb_selection_request_event_t &request, xcb_atom_t property);
    void sendNextChunk(Outgoing &out);
    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property);
};
