// SPDX-License-Identifier: GPL-3.0-or-later
#include "XSelectionOwner.h"

#include "Xcb.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A requestor that stops taking the chunks of our offer is dropped after this.
constexpr std::chrono::seconds OutgoingIdleLimit {10};

} // namespace

XSelectionOwner::XSelectionOwner(xcb_connection_t *connection, xcb_window_t window)
    : m_connection(connection)
    , m_window(window)
{
    // Each request must fit the server's maximum request size, with room for its header.
    const std::size_t maximum = std::size_t {xcb_get_maximum_request_length(connection)} * 4;
    m_chunk = std::min<std::size_t>(std::size_t {1} << 20, maximum > 4096 ? maximum - 1024 : 3072);
    // All asked at once, then collected: one round trip.
    const std::pair<const char *, xcb_atom_t *> wanted[] = {{"CLIPBOARD", &m_clipboard},
        {"TARGETS", &m_targets}, {"TIMESTAMP", &m_timestamp}, {"MULTIPLE", &m_multiple},
        {"ATOM_PAIR", &m_atomPair}, {"INCR", &m_incr}, {"CLIPSTOW_TIME", &m_ownTime},
        {"CLIPBOARD_MANAGER", &m_manager}, {"SAVE_TARGETS", &m_saveTargets},
        {"CLIPSTOW_SAVE", &m_saveProperty}};
    // All requests are sent before any reply is read, so index i of the cookies matches entry i of
    // wanted.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto &[name, value] : wanted)
        cookies.push_back(
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        auto reply = owned(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        *wanted[i].second = reply ? reply->atom : XCB_NONE;
    }
}

// Caches interned names; a None result is not cached, so that name is interned again next time.
xcb_atom_t XSelectionOwner::atom(const QString &name)
{
    if (const auto found = m_atoms.constFind(name); found != m_atoms.constEnd())
        return *found;
    const QByteArray latin = name.toLatin1();
    const xcb_atom_t atom
        = InternAtom(m_connection, {latin.constData(), static_cast<std::size_t>(latin.size())});
    if (atom != XCB_NONE)
        m_atoms.insert(name, atom);
    return atom;
}

void XSelectionOwner::Take(const ClipboardContent &content)
{
    // Taking the selection needs a real server time: appending nothing to a property of our
    // own window yields one in the PropertyNotify that follows.
    m_awaitingTime = content;
    // Appending zero items changes nothing but still raises a PropertyNotify with a server time; a
    // second Take before that event replaces the waiting content, and the event owns with the
    // latest.
    xcb_change_property(
        m_connection, XCB_PROP_MODE_APPEND, m_window, m_ownTime, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(m_connection);
}

void XSelectionOwner::own(xcb_timestamp_t time)
{
    Content content;
    content.time = time;
    for (const auto &[name, bytes] : *m_awaitingTime) {
        // Targets keep the content's order, which Offered and TARGETS show.
        content.targets.emplace_back(atom(name), bytes);
        content.names.push_back(name);
    }
    m_awaitingTime.reset();
    // The content and its time are kept before the request is sent, so a clear older than this
    // time leaves it alone.
    m_content = std::move(content);
    xcb_set_selection_owner(m_connection, m_window, m_clipboard, time);
    xcb_flush(m_connection);
}

std::optional<QStringList> XSelectionOwner::Offered() const
{
    if (!m_content)
        return std::nullopt;
    return m_content->names;
}

bool XSelectionOwner::AskManagerToKeep()
{
    if (!m_content)
        return false;
    const auto manager = owned(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_manager), nullptr));
    if (!manager || manager->owner == XCB_NONE)
        return false;
    // The targets worth keeping go in a property of ours, as the convention has it.
    std::vector<xcb_atom_t> list;
    // Only our own targets are listed for the manager, not TARGETS, TIMESTAMP or MULTIPLE.
    for (const auto &[atom, bytes] : m_content->targets)
        list.push_back(atom);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_saveProperty,
        XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(list.size()), list.data());
    xcb_convert_selection(
        m_connection, m_window, m_manager, m_saveTargets, m_saveProperty, m_content->time);
    xcb_flush(m_connection);
    // Reset here, so only the answer to this request sets it.
    m_managerAnswered = false;
    return true;
}

void XSelectionOwner::Dispatch(const xcb_generic_event_t *event)
{
    // The mask drops the bit that marks an event sent by another client.
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_NOTIFY: {
        const auto *reply = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        // Any answer counts, a None property (the manager kept nothing) as well.
        if (reply->requestor == m_window && reply->selection == m_manager
            && reply->target == m_saveTargets)
            m_managerAnswered = true;
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        // On our own window only the timestamp property matters; other changes there are ignored.
        if (change->window == m_window) {
            if (change->atom == m_ownTime && m_awaitingTime)
                own(change->time);
            break;
        }
        // On a requestor's window each deletion asks for the next INCR chunk; transfers to one
        // window differ by property.
        if (change->state != XCB_PROPERTY_DELETE)
            break;
        for (Outgoing &out : m_outgoing) {
            if (out.requestor == change->window && out.property == change->atom && !out.finished)
                sendNextChunk(out);
        }
        break;
    }
    case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<const xcb_selection_request_event_t *>(event));
        break;
    case XCB_SELECTION_CLEAR: {
        const auto *clear = reinterpret_cast<const xcb_selection_clear_event_t *>(event);
        // A clear older than our ownership belongs to an earlier one and is ignored, so the
        // current content is kept.
        if (clear->selection == m_clipboard && m_content && clear->time >= m_content->time)
            m_content.reset();
        break;
    }
    default:
        break;
    }
}

std::optional<std::chrono::steady_clock::time_point> XSelectionOwner::Prune()
{
    const auto now = Clock::now();
    // A transfer last active 10.5 seconds ago is dropped, finished ones always; while any remain,
    // a check follows a second later.
    std::erase_if(m_outgoing, [&](const Outgoing &out) {
        return out.finished || now - out.lastActivity > OutgoingIdleLimit;
    });
    if (m_outgoing.empty())
        return std::nullopt;
    return now + std::chrono::seconds(1);
}

void XSelectionOwner::notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
{
    xcb_selection_notify_event_t reply {};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request.time;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = property;
    // With an empty mask the event goes to the client that created the requestor's window.
    xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
        reinterpret_cast<const char *>(&reply));
    xcb_flush(m_connection);
}

void XSelectionOwner::serve(const xcb_selection_request_event_t &request)
{
    // Obsolete requestors name no property: the target's own name serves.
    const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    // Answered only for CLIPBOARD while we hold content, when addressed to our window and timed at
    // CurrentTime or not before our ownership; anything else is refused with a None property.
    const bool ours = request.selection == m_clipboard && m_content && request.owner == m_window
        && (request.time == XCB_CURRENT_TIME || request.time >= m_content->time);
    if (!ours) {
        notify(request, XCB_NONE);
        return;
    }
    if (request.target == m_multiple) {
        serveMultiple(request, property);
        return;
    }
    notify(
        request, answer(request.requestor, request.target, property, true) ? property : XCB_NONE);
}

bool XSelectionOwner::answer(
    xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, bool incrAllowed)
{
    // TARGETS lists TARGETS, TIMESTAMP and MULTIPLE, then our targets in their order.
    if (target == m_targets) {
        std::vector<xcb_atom_t> list = {m_targets, m_timestamp, m_multiple};
        for (const auto &[atom, bytes] : m_content->targets)
            list.push_back(atom);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM,
            32, static_cast<std::uint32_t>(list.size()), list.data());
        return true;
    }
    if (target == m_timestamp) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property,
            XCB_ATOM_INTEGER, 32, 1, &m_content->time);
        return true;
    }
    const auto found = std::find_if(m_content->targets.begin(), m_content->targets.end(),
        [&](const auto &entry) { return entry.first == target; });
    if (found == m_content->targets.end())
        return false;
    const QByteArray &bytes = found->second;
    const auto size = static_cast<std::size_t>(bytes.size());
    // A target that fits one request is written whole, typed with its own atom, in format 8.
    if (size <= m_chunk) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
            static_cast<std::uint32_t>(size), bytes.constData());
        return true;
    }
    // INCR is refused inside MULTIPLE, and for sizes beyond what 32 bits can announce.
    if (!incrAllowed || size > UINT32_MAX)
        return false;
    // Too big for one request: announce the size and send a chunk each time the requestor
    // deletes the property.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The requestor's deletions reach us only with PropertyChange selected on its window; this
    // sets our connection's mask there.
    xcb_change_window_attributes(m_connection, requestor, XCB_CW_EVENT_MASK, &mask);
    const auto announced = static_cast<std::uint32_t>(size);
    xcb_change_property(
        m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_incr, 32, 1, &announced);
    // Nothing is sent yet: the first chunk waits for the requestor to delete the INCR property. A
    // 3 MiB target with 1 MiB chunks goes as three chunks and an empty one.
    m_outgoing.push_back({requestor, property, target, bytes, 0, false, Clock::now()});
    return true;
}

void XSelectionOwner::sendNextChunk(Outgoing &out)
{
    // sent never passes the size, so the remainder cannot go below zero.
    const std::size_t size
        = std::min(m_chunk, static_cast<std::size_t>(out.bytes.size()) - out.sent);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, out.requestor, out.property, out.type,
        8, static_cast<std::uint32_t>(size), out.bytes.constData() + out.sent);
    out.sent += size;
    out.lastActivity = Clock::now();
    // The empty chunk ends the transfer; Prune removes the finished entry later.
    if (size == 0) {
        out.finished = true;
        // The mask on the requestor stays while another unfinished transfer to it remains.
        const bool more = std::any_of(m_outgoing.begin(), m_outgoing.end(),
            [&](const Outgoing &o) { return !o.finished && o.requestor == out.requestor; });
        if (!more) {
            const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(m_connection, out.requestor, XCB_CW_EVENT_MASK, &none);
        }
    }
    xcb_flush(m_connection);
}

void XSelectionOwner::serveMultiple(
    const xcb_selection_request_event_t &request, xcb_atom_t property)
{
    // The requestor lists (target, property) pairs; each is answered in place, and a pair we
    // cannot answer gets None as its property. Big targets are refused here rather than sent in
    // several interleaved INCR transfers.
    auto pairs = owned(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, request.requestor, property, m_atomPair, 0, 1024),
        nullptr));
    if (!pairs || pairs->format != 32) {
        notify(request, XCB_NONE);
        return;
    }
    // Eight bytes per pair: 20 bytes give two pairs and a trailing half pair is ignored.
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(pairs.get())) / 8;
    std::vector<xcb_atom_t> list(count * 2);
    std::memcpy(list.data(), xcb_get_property_value(pairs.get()), count * 8);
    for (std::size_t i = 0; i < count; ++i) {
        // A pair naming no property, or one we cannot answer without INCR, gets None.
        if (list[2 * i + 1] == XCB_NONE
            || !answer(request.requestor, list[2 * i], list[2 * i + 1], false))
            list[2 * i + 1] = XCB_NONE;
    }
    // The list goes back with the failed pairs set to None, then the whole request is answered
    // with its property.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
        m_atomPair, 32, static_cast<std::uint32_t>(list.size()), list.data());
    notify(request, property);
}
