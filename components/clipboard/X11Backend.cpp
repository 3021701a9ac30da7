// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11Backend.h"

#include "OfferMailbox.h"
#include "XSelectionOwner.h"
#include "XSelectionReader.h"
#include "Xcb.h"
#include "components/clipboard/ChangeReader.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

using clipboard::Clock;

// At the end, how long a clipboard manager may take to copy our content before we go anyway.
constexpr auto HandOverDeadline = std::chrono::seconds {3};

// Owns one X connection on which the notice thread both serves our offers through m_owner and
// turns XFixes notices into calls on m_reader; Offer only posts to the mailbox, whose descriptor
// wakes that thread's poll.
class X11Backend : public ClipboardBackend
{
public:
    X11Backend(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t clipboard,
        int xfixesEvent, std::unique_ptr<XSelectionReader> selection, ClipboardLimits limits);
    ~X11Backend() override;

    void Start(TargetChooser chooser, ChangeHandler onChange, WatchState watching) override;
    void Offer(ClipboardContent content) override;
    const char *Name() const override { return "x11"; }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    xcb_atom_t m_clipboard;
    // The XFixes extension's first event code; a selection notice arrives as this plus
    // XCB_XFIXES_SELECTION_NOTIFY.
    int m_xfixesEvent;
    std::unique_ptr<XSelectionReader> m_selection; // the reader's thread alone uses it
    clipboard::ChangeReader m_reader;
    OfferMailbox m_offers;
    // Set only by the destructor; the notice thread reads it between polls.
    std::atomic<bool> m_stop {false};
    XSelectionOwner m_owner; // the notice thread's alone once it runs
    std::thread m_notices;

    void run();
    void handOver();
    void pollOnce(Clock::time_point until);
    void dispatch(const xcb_generic_event_t *event);
};

X11Backend::X11Backend(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t clipboard,
    int xfixesEvent, std::unique_ptr<XSelectionReader> selection, ClipboardLimits limits)
    : m_connection(connection)
    , m_window(window)
    , m_clipboard(clipboard)
    , m_xfixesEvent(xfixesEvent)
    , m_selection(std::move(selection))
    , m_reader(limits)
    , m_owner(connection, window)
{ }

X11Backend::~X11Backend()
{
    // The flag is set before the wake, so the poll that the wake ends returns to a loop that sees
    // it and moves on to the handover before the join.
    m_stop = true;
    m_offers.Wake();
    if (m_notices.joinable())
        m_notices.join();
    // The reader is dropped only after the join, since the notice thread's dispatch calls into it.
    m_reader.Drop();
    // Closed last, once no thread uses the connection.
    xcb_disconnect(m_connection);
}

void X11Backend::Start(TargetChooser chooser, ChangeHandler onChange, WatchState watching)
{
    // A second Start is ignored; without a usable mailbox neither the reader nor the thread is
    // started.
    if (m_notices.joinable() || !m_offers.Usable())
        return;
    m_reader.Start(std::move(chooser), std::move(onChange), std::move(watching));
    // The thread starts after the reader, so the first notice it dispatches finds the reader
    // started.
    m_notices = std::thread([this] { run(); });
}

void X11Backend::Offer(ClipboardContent content)
{
    m_offers.Post(std::move(content));
}

void X11Backend::run()
{
    // Either a stop or a broken connection ends the loop; the handover runs in both cases and
    // returns at once on a broken connection.
    while (!m_stop && !xcb_connection_has_error(m_connection))
        pollOnce(Clock::time_point::max());
    handOver();
}

// Our copy-back should outlive us: a running clipboard manager is asked to keep it, and served
// until it has taken what it wants.
void X11Backend::handOver()
{
    if (xcb_connection_has_error(m_connection) || !m_owner.AskManagerToKeep())
        return;
    const auto deadline = Clock::now() + HandOverDeadline;
    // Each pass waits at most until the deadline, so a silent manager holds us 3 seconds at most.
    while (!m_owner.ManagerAnswered() && Clock::now() < deadline
        && !xcb_connection_has_error(m_connection))
        pollOnce(deadline);
}

void X11Backend::pollOnce(Clock::time_point until)
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        dispatch(event);
        std::free(event);
    }
    // In the main loop a stop still drains the pending events but skips the wait; during the
    // handover the finite deadline keeps the polling going.
    if (m_stop && until == Clock::time_point::max())
        return;
    // Replies and properties that dispatch queued must reach the server before we sleep.
    xcb_flush(m_connection);
    auto wake = until;
    const auto now = Clock::now();
    // Prune names a time only while INCR transfers are pending, so stalled ones get dropped even
    // when no event comes.
    if (const auto next = m_owner.Prune())
        wake = std::min(wake, *next);
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
        // Rounded up, so 0.3 ms left waits 1 ms rather than spinning at 0; a passed time gives 0
        // and a far one is cut to a minute.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    pollfd fds[2]
        = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_offers.Descriptor(), POLLIN, 0}};
    // Only the mailbox is read here; X events that woke the poll are read at the top of the next
    // call.
    if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
        if (const auto content = m_offers.Take())
            m_owner.Take(*content);
    }
}

void X11Backend::dispatch(const xcb_generic_event_t *event)
{
    m_owner.Dispatch(event);
    // The mask drops the bit that marks a sent event; every other event has already gone to the
    // owner.
    if ((event->response_type & 0x7f) != m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return; // our offer's events (the owner's), and errors of requests to windows gone
    const auto *notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
    if (notice->selection != m_clipboard)
        return;
    // Our own taking of the selection is noticed too; the reader gets the targets we offered, or
    // none once another owner took it meanwhile.
    if (notice->owner == m_window)
        m_reader.ChangedToOwn(m_owner.Offered().value_or(QStringList()));
    else if (notice->owner == XCB_NONE)
        m_reader.Emptied();
    else
        m_reader.Changed(m_selection->Change(notice->selection_timestamp));
}

} // namespace

std::unique_ptr<ClipboardBackend> MakeX11Backend(ClipboardLimits limits)
{
    int screenNumber = 0;
    // A null display name makes xcb use DISPLAY.
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    // XFixes needs its version negotiated before any other request of it; no reply means no
    // backend.
    auto version = xfixes && xfixes->present ? owned(xcb_xfixes_query_version_reply(
                       connection, xcb_xfixes_query_version(connection, 5, 0), nullptr))
                                             : owned<xcb_xfixes_query_version_reply_t>(nullptr);
    // The reader's second connection is made only once XFixes is known to work.
    auto selection = version ? XSelectionReader::Connect() : nullptr;
    if (!selection) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_atom_t clipboard = InternAtom(connection, "CLIPBOARD");

    // An unmapped window of our own: it owns what we offer and hears of every change.
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window,
        ScreenRoot(connection, screenNumber), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // Only changes from now on are reported: what the clipboard holds already is no change. The
    // server's answer is waited for, so that a copy made once we are ready is never missed.
    const auto selected = owned(xcb_request_check(connection,
        xcb_xfixes_select_selection_input_checked(connection, window, clipboard,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE)));
    // An error here means the notices could not be selected, so no backend is made.
    if (selected) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<X11Backend>(
        connection, window, clipboard, xfixes->first_event, std::move(selection), limits);
}
