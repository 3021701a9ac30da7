// SPDX-License-Identifier: GPL-3.0-or-later
#include "XSelectionReader.h"

#include "Xcb.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using clipboard::Clock;
using clipboard::ReadContext;

// Ties one ownership time to the reader, so that every Targets and Open call for a change converts
// the selection as of that same time; it holds the reader by reference and must not outlive it.
class XSelectionReader::Source final : public clipboard::ChangeSource
{
public:
    Source(XSelectionReader &reader, xcb_timestamp_t time)
        : m_reader(reader)
        , m_time(time)
    { }

    std::optional<QStringList> Targets(const ReadContext &context) override
    {
        return m_reader.targets(m_time, context);
    }
    clipboard::OpenedTarget Open(const QString &target, const ReadContext &context) override
    {
        return m_reader.read(target, m_time, context);
    }

private:
    XSelectionReader &m_reader;
    xcb_timestamp_t m_time;
};

std::unique_ptr<XSelectionReader> XSelectionReader::Connect()
{
    int screenNumber = 0;
    // A null display name makes xcb use the DISPLAY environment variable and report the screen it
    // names in screenNumber.
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even on failure, so it is still disconnected before
    // returning null.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // Each InternAtom waits for its own reply, so this setup costs one round trip per name, the
    // pool names included.
    Atoms atoms;
    atoms.clipboard = InternAtom(connection, "CLIPBOARD");
    atoms.targets = InternAtom(connection, "TARGETS");
    atoms.incr = InternAtom(connection, "INCR");
    atoms.multiple = InternAtom(connection, "MULTIPLE");
    atoms.timestamp = InternAtom(connection, "TIMESTAMP");
    atoms.saveTargets = InternAtom(connection, "SAVE_TARGETS");
    for (int i = 0; i < PropertyPool; ++i)
        atoms.transfer[i]
            = InternAtom(connection, ("CLIPSTOW_SELECTION_" + std::to_string(i)).c_str());
    // An unmapped window of our own receives the data we ask for.
    const xcb_window_t window = xcb_generate_id(connection);
    // Only this mask makes the server send PropertyNotify for the window, which readIncr's waits
    // depend on; SelectionNotify arrives without any mask.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The input-only 1x1 window is never mapped, so it only serves as the requestor and holder of
    // the transfer properties.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, ScreenRoot(connection, screenNumber),
        -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
        &mask);
    // The flush puts the window on the server before any conversion names it as requestor.
    xcb_flush(connection);
    return std::unique_ptr<XSelectionReader>(new XSelectionReader(connection, window, atoms));
}

XSelectionReader::XSelectionReader(
    xcb_connection_t *connection, xcb_window_t window, const Atoms &atoms)
    : m_connection(connection)
    , m_window(window)
    , m_atoms(atoms)
{
    // Our reads of INCR chunks ask for as much as one request could carry.
    const std::size_t maximum = std::size_t {xcb_get_maximum_request_length(connection)} * 4;
    // For example, a maximum of 65535 four-byte units gives 262140 bytes, less 1024 is 261116,
    // under the 1 MiB cap; a big-requests maximum near 16 MiB is cut to 1048576; a maximum of 4096
    // bytes or less gives 3072.
    m_chunk = std::min<std::size_t>(std::size_t {1} << 20, maximum > 4096 ? maximum - 1024 : 3072);
}

XSelectionReader::~XSelectionReader()
{
    xcb_disconnect(m_connection);
}

// The source refers to this reader, so the reader must outlive it.
std::unique_ptr<clipboard::ChangeSource> XSelectionReader::Change(xcb_timestamp_t time)
{
    return std::make_unique<Source>(*this, time);
}

std::optional<QStringList> XSelectionReader::targets(
    xcb_timestamp_t time, const ReadContext &context)
{
    QByteArray list;
    // Any outcome but Done, whether refused, too big or interrupted, gives no list at all.
    if (transfer(m_atoms.targets, time, context, list) != Outcome::Done)
        return std::nullopt;
    std::vector<xcb_atom_t> atoms;
    // Integer division drops trailing bytes that do not make a whole atom; for example, 10 bytes
    // give 2 atoms.
    const auto count = static_cast<std::size_t>(list.size()) / sizeof(xcb_atom_t);
    for (std::size_t i = 0; i < count; ++i) {
        xcb_atom_t atom;
        // The reply bytes carry no alignment promise, so each atom is copied out rather than read
        // in place.
        std::memcpy(&atom, list.constData() + i * sizeof atom, sizeof atom);
        // The meta targets, None and repeats are dropped, keeping the first occurrence's order.
        if (atom != XCB_NONE && atom != m_atoms.targets && atom != m_atoms.multiple
            && atom != m_atoms.timestamp && atom != m_atoms.saveTargets
            && std::find(atoms.begin(), atoms.end(), atom) == atoms.end())
            atoms.push_back(atom);
    }
    // An atom whose name cannot be fetched is left out, so the list may be shorter than the atoms
    // kept here.
    return namesOf(atoms);
}

clipboard::OpenedTarget XSelectionReader::read(
    const QString &target, xcb_timestamp_t time, const ReadContext &context)
{
    QByteArray bytes;
    // Every failure, including a target name that could not be interned, reaches the caller as the
    // same default-constructed result.
    if (transfer(atomOf(target), time, context, bytes) != Outcome::Done)
        return {};
    return bytes;
}

XSelectionReader::Outcome XSelectionReader::transfer(
    xcb_atom_t target, xcb_timestamp_t time, const ReadContext &context, QByteArray &bytes)
{
    const xcb_atom_t property = m_atoms.transfer[m_nextProperty];
    // The pool index wraps, so after property 15 the next transfer uses property 0 again.
    m_nextProperty = (m_nextProperty + 1) % PropertyPool;
    // The fetch state is reset before the request goes out, so flags left by the previous transfer
    // cannot end this wait early.
    m_fetch = {property, target, false, XCB_NONE, false};
    // Deleting first keeps a value left from an abandoned transfer from being taken as this
    // answer.
    xcb_delete_property(m_connection, m_window, property);
    // The request is only buffered here; waitUntil flushes it before it blocks.
    xcb_convert_selection(m_connection, m_window, m_atoms.clipboard, target, property, time);
    if (!waitUntil(&Fetch::notified, context))
        return Outcome::Interrupted;
    // A notify with no property means the owner refused, or the server answered because the
    // selection had no owner.
    if (m_fetch.notifiedProperty == XCB_NONE)
        return Outcome::Refused;
    // Learn the size first, so nothing over the cap is ever asked of the server.
    auto head = owned(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr));
    if (!head || head->type == XCB_NONE)
        return Outcome::Refused;
    if (head->type == m_atoms.incr)
        return readIncr(context, bytes);
    // When the value is too big, it is deleted so the server does not keep bytes nobody will read.
    if (head->bytes_after > context.Cap()) {
        xcb_delete_property(m_connection, m_window, property);
        return Outcome::TooBig;
    }
    // The length is in 4-byte units rounded up, so 10 bytes ask for 3 units and the server returns
    // just the 10; delete=1 removes the property after this complete read.
    auto whole = owned(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
            (head->bytes_after + 3) / 4),
        nullptr));
    if (!whole)
        return Outcome::Refused;
    bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(whole.get())),
        xcb_get_property_value_length(whole.get()));
    return Outcome::Done;
}

// Reads the INCR transfer in the property named by the last transfer call, appending chunk by
// chunk until the owner writes an empty value.
XSelectionReader::Outcome XSelectionReader::readIncr(const ReadContext &context, QByteArray &bytes)
{
    const xcb_atom_t property = m_fetch.property;
    // Deleting the announcement starts the transfer; each chunk we delete asks for the next,
    // and an empty chunk ends it.
    for (bool first = true;; first = false) {
        // Cleared before each read, so only a NewValue notify dispatched after this point ends the
        // next wait.
        m_fetch.newValue = false;
        // The length is m_chunk in units rounded up, plus one; for example, 261116 bytes give
        // 65280 units.
        auto chunk = owned(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                static_cast<std::uint32_t>((m_chunk + 3) / 4 + 1)),
            nullptr));
        if (!chunk)
            return Outcome::Refused;
        const int length = xcb_get_property_value_length(chunk.get());
        if (first) {
            // The announcement is a size in host byte order; a value shorter than 4 bytes leaves
            // it 0, so nothing is reserved.
            std::uint32_t announced = 0;
            if (length >= 4)
                std::memcpy(&announced, xcb_get_property_value(chunk.get()), 4);
            if (announced > context.Cap())
                return Outcome::TooBig;
            bytes.reserve(static_cast<qsizetype>(announced));
        } else {
            if (length == 0 && chunk->bytes_after == 0)
                return Outcome::Done;
            // bytes_after is counted too, so an oversized chunk is refused before its remainder is
            // fetched.
            if (static_cast<std::size_t>(bytes.size()) + static_cast<std::size_t>(length)
                    + chunk->bytes_after
                > context.Cap())
                return Outcome::TooBig;
            bytes.append(static_cast<const char *>(xcb_get_property_value(chunk.get())), length);
            // A delete=1 read removes the property only when nothing remains, so here it still
            // exists; length is a multiple of 4, so length/4 is the exact offset in units.
            if (chunk->bytes_after > 0) {
                // Larger than our read size: take the rest before asking for more.
                auto rest = owned(xcb_get_property_reply(m_connection,
                    xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY,
                        static_cast<std::uint32_t>(length / 4), (chunk->bytes_after + 3) / 4),
                    nullptr));
                if (!rest)
                    return Outcome::Refused;
                bytes.append(static_cast<const char *>(xcb_get_property_value(rest.get())),
                    xcb_get_property_value_length(rest.get()));
            }
        }
        // The flush sends this chunk's deletion, which tells the owner to write the next one.
        xcb_flush(m_connection);
        if (!waitUntil(&Fetch::newValue, context))
            return Outcome::Interrupted;
    }
}

// False when the wait ended without the event: a newer change, the deadline, or a lost server.
bool XSelectionReader::waitUntil(bool Fetch::*flag, const ReadContext &context)
{
    for (;;) {
        // Events already queued are handled first, so a flag set by one of them is seen without
        // blocking.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            dispatch(event);
            std::free(event);
        }
        // An interruption or a broken connection wins even when the awaited event has already been
        // dispatched.
        if (xcb_connection_has_error(m_connection) || context.Interrupted())
            return false;
        if (m_fetch.*flag)
            return true;
        // Rounding up means 0.3 ms left still waits 1 ms instead of spinning at 0.
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(context.Deadline() - Clock::now());
        if (left.count() <= 0)
            return false;
        // Without this flush, requests still in xcb's buffer would never reach the server and the
        // awaited event would never come.
        xcb_flush(m_connection);
        // The wake descriptor lets another thread cut the poll short; the next pass then sees
        // Interrupted.
        pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0},
            {context.WakeDescriptor(), POLLIN, 0}};
        // The poll's result is not needed, because each pass re-checks everything; with 90 s left,
        // it waits 60 s and loops.
        poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
    }
}

void XSelectionReader::dispatch(const xcb_generic_event_t *event)
{
    // The mask clears the bit marking events sent by clients, which is how owners deliver
    // SelectionNotify.
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_NOTIFY: {
        const auto *reply = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        if (reply->requestor == m_window && reply->selection == m_atoms.clipboard
            && reply->target == m_fetch.target
            && (reply->property == m_fetch.property || reply->property == XCB_NONE)) {
            // A refusal names no property; matching the target keeps a late refusal of an
            // earlier request for another target from ending this one.
            m_fetch.notified = true;
            m_fetch.notifiedProperty = reply->property;
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        // Only NewValue counts; the Deleted notifications that the reader's own deletions cause
        // are ignored.
        if (change->window == m_window && change->atom == m_fetch.property
            && change->state == XCB_PROPERTY_NEW_VALUE)
            m_fetch.newValue = true;
        break;
    }
    default:
        break; // errors of requests to owners that went away, and events we do not use
    }
}

xcb_atom_t XSelectionReader::atomOf(const QString &name)
{
    // Names are cached both ways, so a target's atom costs a round trip only the first time.
    if (const auto found = m_atomOf.constFind(name); found != m_atomOf.constEnd())
        return *found;
    const QByteArray latin = name.toLatin1();
    const xcb_atom_t atom
        = InternAtom(m_connection, {latin.constData(), static_cast<std::size_t>(latin.size())});
    // A failed intern returns None and is not cached, so a later call asks the server again.
    if (atom != XCB_NONE) {
        m_atomOf.insert(name, atom);
        m_nameOf.insert(atom, name);
    }
    return atom;
}

// Unknown atoms' names are all requested before any reply is awaited; the result keeps the input
// order, minus atoms whose names never came.
QStringList XSelectionReader::namesOf(const std::vector<xcb_atom_t> &atoms)
{
    // Ask for every unknown name at once and then collect the answers: one round trip.
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (const xcb_atom_t atom : atoms) {
        if (!m_nameOf.contains(atom))
            asked.emplace_back(atom, xcb_get_atom_name(m_connection, atom));
    }
    for (const auto &[atom, cookie] : asked) {
        auto reply = owned(xcb_get_atom_name_reply(m_connection, cookie, nullptr));
        if (!reply)
            continue;
        const QString name = QString::fromLatin1(
            xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
        m_nameOf.insert(atom, name);
        m_atomOf.insert(name, atom);
    }
    QStringList names;
    for (const xcb_atom_t atom : atoms) {
        if (const auto found = m_nameOf.constFind(atom); found != m_nameOf.constEnd())
            names.push_back(*found);
    }
    return names;
}
