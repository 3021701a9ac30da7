// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11Backend.h"

#include "OfferMailbox.h"
#include "XSelectionOwner.h"
#include "Xcb.h"

#include <QHash>
#include <QObject>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Properties used for our reads, in turn: an owner still writing a transfer we gave up on
// writes into a property we will not read again for a while.
constexpr int PropertyPool = 16;

struct Atoms {
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    xcb_atom_t multiple = XCB_NONE;
    xcb_atom_t timestamp = XCB_NONE;
    xcb_atom_t saveTargets = XCB_NONE;
    xcb_atom_t transfer[PropertyPool] = {};
};

// A change as XFixes reports it: the new owner (none when the clipboard emptied) and the time
// its ownership began, which our requests carry so that a later owner can tell them apart.
struct Notice {
    xcb_window_t owner = XCB_NONE;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
};

class X11Backend : public ClipboardBackend
{
public:
    X11Backend(xcb_connection_t *connection, xcb_window_t window, const Atoms &atoms,
        int xfixesEvent, ClipboardLimits limits);
    ~X11Backend() override;

    void Start(TargetChooser chooser, ChangeHandler onChange) override;
    void Offer(ClipboardContent content) override;
    const char *Name() const override { return "x11"; }

private:
    enum class Wait { Done, Superseded, TimedOut, Stopping };
    enum class Outcome { Done, Refused, TooBig, Superseded, TimedOut, Stopping };

    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    Atoms m_atoms;
    int m_xfixesEvent;
    ClipboardLimits m_limits;
    std::size_t m_chunk;
    OfferMailbox m_offers;
    // Lives on the GUI thread: deliveries are queued to it and vanish with it.
    std::unique_ptr<QObject> m_receiver = std::make_unique<QObject>();
    std::thread m_worker;

    // Shared with the GUI thread.
    std::atomic<bool> m_stop {false};

    // Worker thread only.
    TargetChooser m_chooser;
    ChangeHandler m_onChange;
    std::optional<Notice> m_notice;
    QHash<QString, xcb_atom_t> m_atomOf;
    QHash<xcb_atom_t, QString> m_nameOf;
    int m_nextProperty = 0;
    struct Fetch {
        xcb_atom_t property = XCB_NONE;
        xcb_atom_t target = XCB_NONE;
        bool notified = false;
        xcb_atom_t notifiedProperty = XCB_NONE;
        bool newValue = false;
    } m_fetch;
    XSelectionOwner m_owner;

    void run();
    void handle(const Notice &notice);
    Outcome transfer(
        xcb_atom_t target, xcb_timestamp_t time, Clock::time_point deadline, QByteArray &bytes);
    Outcome readIncr(Clock::time_point deadline, QByteArray &bytes);
    Wait waitUntil(const std::function<bool()> &done, Clock::time_point deadline);
    static std::optional<Outcome> interrupted(Wait wait);
    void pollOnce(Clock::time_point until);
    void dispatch(const xcb_generic_event_t *event);
    void deliver(SnapshotPtr snapshot);

    xcb_atom_t atomOf(const QString &name);
    QStringList namesOf(const std::vector<xcb_atom_t> &atoms);
};

// What a read comes to when its wait ended other than by the awaited event; nothing when it came.
std::optional<X11Backend::Outcome> X11Backend::interrupted(Wait wait)
{
    switch (wait) {
    case Wait::Superseded:
        return Outcome::Superseded;
    case Wait::TimedOut:
        return Outcome::TimedOut;
    case Wait::Stopping:
        return Outcome::Stopping;
    case Wait::Done:
        break;
    }
    return std::nullopt;
}

X11Backend::X11Backend(xcb_connection_t *connection, xcb_window_t window, const Atoms &atoms,
    int xfixesEvent, ClipboardLimits limits)
    : m_connection(connection)
    , m_window(window)
    , m_atoms(atoms)
    , m_xfixesEvent(xfixesEvent)
    , m_limits(limits)
    , m_owner(connection, window)
{
    // Our reads of INCR chunks ask for as much as one request could carry.
    const std::size_t maximum = std::size_t {xcb_get_maximum_request_length(connection)} * 4;
    m_chunk = std::min<std::size_t>(std::size_t {1} << 20, maximum > 4096 ? maximum - 1024 : 3072);
}

X11Backend::~X11Backend()
{
    m_stop = true;
    m_offers.Wake();
    if (m_worker.joinable())
        m_worker.join();
    m_receiver.reset();
    xcb_disconnect(m_connection);
}

void X11Backend::Start(TargetChooser chooser, ChangeHandler onChange)
{
    if (m_worker.joinable() || !m_offers.Usable())
        return;
    m_chooser = std::move(chooser);
    m_onChange = std::move(onChange);
    m_worker = std::thread([this] { run(); });
}

void X11Backend::Offer(ClipboardContent content)
{
    m_offers.Post(std::move(content));
}

void X11Backend::deliver(SnapshotPtr snapshot)
{
    QMetaObject::invokeMethod(
        m_receiver.get(),
        [handler = m_onChange, snapshot = std::move(snapshot)] {
            if (handler)
                handler(snapshot);
        },
        Qt::QueuedConnection);
}

void X11Backend::run()
{
    const auto noDeadline = Clock::time_point::max();
    while (!m_stop && !xcb_connection_has_error(m_connection)) {
        if (m_notice) {
            const Notice notice = *m_notice;
            m_notice.reset();
            handle(notice);
            continue;
        }
        waitUntil([] { return false; }, noDeadline);
    }
}

void X11Backend::handle(const Notice &notice)
{
    auto snapshot = std::make_shared<ClipboardSnapshot>();
    if (notice.owner == m_window) {
        // Our own offer: its targets are known and its bytes are never read back.
        snapshot->targets = m_owner.Offered().value_or(QStringList());
        deliver(std::move(snapshot));
        return;
    }
    if (notice.owner == XCB_NONE) {
        deliver(std::move(snapshot));
        return;
    }
    const auto deadline = Clock::now() + m_limits.deadline;
    QByteArray list;
    switch (transfer(m_atoms.targets, notice.time, deadline, list)) {
    case Outcome::Superseded:
    case Outcome::Stopping:
        return;
    case Outcome::Done:
        break;
    default:
        deliver(std::move(snapshot));
        return;
    }
    std::vector<xcb_atom_t> atoms;
    const auto count = static_cast<std::size_t>(list.size()) / sizeof(xcb_atom_t);
    for (std::size_t i = 0; i < count; ++i) {
        xcb_atom_t atom;
        std::memcpy(&atom, list.constData() + i * sizeof atom, sizeof atom);
        if (atom != XCB_NONE && atom != m_atoms.targets && atom != m_atoms.multiple
            && atom != m_atoms.timestamp && atom != m_atoms.saveTargets
            && std::find(atoms.begin(), atoms.end(), atom) == atoms.end())
            atoms.push_back(atom);
    }
    snapshot->targets = namesOf(atoms);
    const QStringList wanted = m_chooser ? m_chooser(snapshot->targets) : QStringList();
    for (const QString &name : wanted) {
        QByteArray bytes;
        const Outcome outcome = transfer(atomOf(name), notice.time, deadline, bytes);
        if (outcome == Outcome::Superseded || outcome == Outcome::Stopping)
            return;
        if (outcome == Outcome::TimedOut)
            break;
        if (outcome == Outcome::Done)
            snapshot->contents.insert(name, bytes);
    }
    deliver(std::move(snapshot));
}

X11Backend::Outcome X11Backend::transfer(
    xcb_atom_t target, xcb_timestamp_t time, Clock::time_point deadline, QByteArray &bytes)
{
    const xcb_atom_t property = m_atoms.transfer[m_nextProperty];
    m_nextProperty = (m_nextProperty + 1) % PropertyPool;
    m_fetch = {property, target, false, XCB_NONE, false};
    xcb_delete_property(m_connection, m_window, property);
    xcb_convert_selection(m_connection, m_window, m_atoms.clipboard, target, property, time);
    if (const auto stopped = interrupted(waitUntil([this] { return m_fetch.notified; }, deadline)))
        return *stopped;
    if (m_fetch.notifiedProperty == XCB_NONE)
        return Outcome::Refused;
    // Learn the size first, so nothing over the cap is ever asked of the server.
    auto head = owned(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr));
    if (!head || head->type == XCB_NONE)
        return Outcome::Refused;
    if (head->type == m_atoms.incr)
        return readIncr(deadline, bytes);
    if (head->bytes_after > m_limits.cap) {
        xcb_delete_property(m_connection, m_window, property);
        return Outcome::TooBig;
    }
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

X11Backend::Outcome X11Backend::readIncr(Clock::time_point deadline, QByteArray &bytes)
{
    const xcb_atom_t property = m_fetch.property;
    // Deleting the announcement starts the transfer; each chunk we delete asks for the next,
    // and an empty chunk ends it.
    for (bool first = true;; first = false) {
        m_fetch.newValue = false;
        auto chunk = owned(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                static_cast<std::uint32_t>((m_chunk + 3) / 4 + 1)),
            nullptr));
        if (!chunk)
            return Outcome::Refused;
        const int length = xcb_get_property_value_length(chunk.get());
        if (first) {
            std::uint32_t announced = 0;
            if (length >= 4)
                std::memcpy(&announced, xcb_get_property_value(chunk.get()), 4);
            if (announced > m_limits.cap)
                return Outcome::TooBig;
            bytes.reserve(static_cast<qsizetype>(announced));
        } else {
            if (length == 0 && chunk->bytes_after == 0)
                return Outcome::Done;
            if (static_cast<std::size_t>(bytes.size()) + static_cast<std::size_t>(length)
                    + chunk->bytes_after
                > m_limits.cap)
                return Outcome::TooBig;
            bytes.append(static_cast<const char *>(xcb_get_property_value(chunk.get())), length);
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
        xcb_flush(m_connection);
        if (const auto stopped
            = interrupted(waitUntil([this] { return m_fetch.newValue; }, deadline)))
            return *stopped;
    }
}

X11Backend::Wait X11Backend::waitUntil(
    const std::function<bool()> &done, Clock::time_point deadline)
{
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            dispatch(event);
            std::free(event);
        }
        if (m_stop || xcb_connection_has_error(m_connection))
            return Wait::Stopping;
        if (m_notice)
            return Wait::Superseded;
        if (done())
            return Wait::Done;
        if (Clock::now() >= deadline)
            return Wait::TimedOut;
        pollOnce(deadline);
    }
}

void X11Backend::pollOnce(Clock::time_point until)
{
    xcb_flush(m_connection);
    auto wake = until;
    const auto now = Clock::now();
    if (const auto next = m_owner.Prune())
        wake = std::min(wake, *next);
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    pollfd fds[2]
        = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_offers.Descriptor(), POLLIN, 0}};
    if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
        if (const auto content = m_offers.Take())
            m_owner.Take(*content);
    }
}

void X11Backend::dispatch(const xcb_generic_event_t *event)
{
    m_owner.Dispatch(event);
    const int type = event->response_type & 0x7f;
    if (type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto *notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
        if (notice->selection == m_atoms.clipboard)
            m_notice = Notice {notice->owner, notice->selection_timestamp};
        return;
    }
    switch (type) {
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
        if (change->window == m_window && change->atom == m_fetch.property
            && change->state == XCB_PROPERTY_NEW_VALUE)
            m_fetch.newValue = true;
        break;
    }
    default:
        break; // our offer's events (the owner's), errors of requests to windows that went away,
               // and events we do not use
    }
}

xcb_atom_t X11Backend::atomOf(const QString &name)
{
    if (const auto found = m_atomOf.constFind(name); found != m_atomOf.constEnd())
        return *found;
    const QByteArray latin = name.toLatin1();
    const xcb_atom_t atom
        = InternAtom(m_connection, {latin.constData(), static_cast<std::size_t>(latin.size())});
    if (atom != XCB_NONE) {
        m_atomOf.insert(name, atom);
        m_nameOf.insert(atom, name);
    }
    return atom;
}

QStringList X11Backend::namesOf(const std::vector<xcb_atom_t> &atoms)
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

} // namespace

std::unique_ptr<ClipboardBackend> MakeX11Backend(ClipboardLimits limits)
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    auto version = xfixes && xfixes->present ? owned(xcb_xfixes_query_version_reply(
                       connection, xcb_xfixes_query_version(connection, 5, 0), nullptr))
                                             : owned<xcb_xfixes_query_version_reply_t>(nullptr);
    if (!version) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_window_t root = ScreenRoot(connection, screenNumber);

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

    // An unmapped window of our own: it receives the data we ask for and owns what we offer.
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, -10, -10, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // Only changes from now on are reported: what the clipboard holds already is no change.
    xcb_xfixes_select_selection_input(connection, window, atoms.clipboard,
        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(connection);
    return std::make_unique<X11Backend>(connection, window, atoms, xfixes->first_event, limits);
}
