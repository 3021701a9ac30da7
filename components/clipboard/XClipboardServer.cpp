// SPDX-License-Identifier: GPL-3.0-or-later
#include "XClipboardServer.h"

#include "OfferMailbox.h"
#include "XSelectionOwner.h"
#include "Xcb.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The window manager's own window, named on the root window and on itself (so a stale property
// left by a manager that died names nothing), and the name it gives there.
QString WindowManagerName(xcb_connection_t *connection, xcb_window_t root)
{
    // If any of the three atoms comes back None, no manager name can be read and the name stays
    // empty.
    const xcb_atom_t check = InternAtom(connection, "_NET_SUPPORTING_WM_CHECK", true);
    const xcb_atom_t name = InternAtom(connection, "_NET_WM_NAME", true);
    const xcb_atom_t utf8 = InternAtom(connection, "UTF8_STRING", true);
    if (check == XCB_NONE || name == XCB_NONE || utf8 == XCB_NONE)
        return {};
    // Reads one WINDOW from the check property; anything but format 32 with exactly 4 bytes counts
    // as none.
    const auto windowOn = [&](xcb_window_t window) -> xcb_window_t {
        auto reply = owned(xcb_get_property_reply(connection,
            xcb_get_property(connection, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
            return XCB_NONE;
        xcb_window_t found;
        std::memcpy(&found, xcb_get_property_value(reply.get()), sizeof found);
        return found;
    };
    const xcb_window_t manager = windowOn(root);
    // The manager's window must name itself, so a root property left pointing at a window now gone
    // or reused gives no name.
    if (manager == XCB_NONE || windowOn(manager) != manager)
        return {};
    // The length is in 32-bit units: at most 256 bytes of the name are read, and a longer name is
    // cut.
    auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, manager, name, utf8, 0, 64), nullptr));
    if (!reply || reply->format != 8)
        return {};
    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
        xcb_get_property_value_length(reply.get()));
}

// Serves one connection on one thread, started in the constructor only when the mailbox is usable;
// without it, offers are posted but never served.
class Server final : public XClipboardServer
{
public:
    Server(xcb_connection_t *connection, xcb_window_t window, QString manager)
        : m_connection(connection)
        , m_manager(std::move(manager))
        , m_owner(connection, window)
    {
        // The thread is started last, once every member it uses is built.
        if (m_offers.Usable())
            m_thread = std::thread([this] { run(); });
    }

    ~Server() override
    {
        // Set before the wake, so the loop sees it when the woken poll returns.
        m_stop = true;
        m_offers.Wake();
        if (m_thread.joinable())
            m_thread.join();
        // Closed only after the join, since the thread uses the connection until then.
        xcb_disconnect(m_connection);
    }

    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void Offer(ClipboardContent content) override { m_offers.Post(std::move(content)); }

    QString WindowManager() const override { return m_manager; }

private:
    xcb_connection_t *m_connection;
    QString m_manager;
    OfferMailbox m_offers;
    std::atomic<bool> m_stop {false};
    XSelectionOwner m_owner; // the thread's alone
    std::thread m_thread;

    void run()
    {
        // Like the backend's loop, but no clipboard manager is asked to keep our content before
        // the thread ends.
        while (!m_stop && !xcb_connection_has_error(m_connection)) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                m_owner.Dispatch(event);
                std::free(event);
            }
            xcb_flush(m_connection);
            int timeout = -1;
            // Prune names a time only while INCR transfers run; otherwise the poll waits without
            // limit for an event or an offer.
            if (const auto next = m_owner.Prune()) {
                const auto left
                    = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
                // A passed time gives 0; a far one is cut to a minute.
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0},
                {m_offers.Descriptor(), POLLIN, 0}};
            // New content goes to the owner, which takes the selection once the server gives it a
            // time.
            if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
                if (const auto content = m_offers.Take())
                    m_owner.Take(*content);
            }
        }
    }
};

} // namespace

std::unique_ptr<XClipboardServer> XClipboardServer::Connect()
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_window_t root = ScreenRoot(connection, screenNumber);
    // Unmapped: it only owns the selection and hears of requestors deleting our chunks.
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, -10, -10, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // The name is read once here; WindowManager returns this and never reads it again.
    QString manager = WindowManagerName(connection, root);
    return std::make_unique<Server>(connection, window, std::move(manager));
}
