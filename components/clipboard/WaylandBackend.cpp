// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaylandBackend.h"

#include "DataControl.h"
#include "components/clipboard/ChangeReader.h"
#include "components/clipboard/PipeTransfer.h"

#include <QCoreApplication>
#include <QObject>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

using clipboard::Clock;
using clipboard::DataControlProtocol;
using clipboard::TransferStep;

// A reader that stalls holds our bytes no longer than an owner may hold us.
constexpr auto SendDeadline = ChangeDeadline;

// What the registry round trip found: the data-control manager to bind, the version to bind it at,
// and a seat.
struct Globals {
    const DataControlProtocol *protocol = nullptr;
    std::uint32_t managerName = 0;
    std::uint32_t managerVersion = 0;
    std::uint32_t seatName = 0;
    // Once the ext manager is seen, a wlroots manager announced later no longer replaces it.
    bool extSeen = false;
};

void OnGlobal(
    void *data, wl_registry *, std::uint32_t name, const char *interface, std::uint32_t version)
{
    auto &globals = *static_cast<Globals *>(data);
    const std::string_view offered(interface);
    // ext is the protocol's settled form; wlroots' stays the fallback for older compositors.
    if (offered == clipboard::ExtDataControl().managerName) {
        // Replaces the whole record, keeping only a seat already found, so an earlier wlroots
        // choice is overwritten.
        globals = {&clipboard::ExtDataControl(), name,
            std::min(version, clipboard::ExtDataControl().maxVersion), globals.seatName, true};
    } else if (offered == clipboard::WlrDataControl().managerName && !globals.extSeen) {
        globals.protocol = &clipboard::WlrDataControl();
        globals.managerName = name;
        globals.managerVersion = std::min(version, clipboard::WlrDataControl().maxVersion);
    } else if (offered == wl_seat_interface.name && globals.seatName == 0) {
        globals.seatName = name;
    }
}

void OnGlobalRemove(void *, wl_registry *, std::uint32_t) { }

const wl_registry_listener RegistryListener {OnGlobal, OnGlobalRemove};

// The promise is shared so the command can be moved into the queue while Start keeps its future;
// the worker fulfils it once the state before Start has been taken in.
struct StartCommand {
    std::shared_ptr<std::promise<void>> taken = std::make_shared<std::promise<void>>();
};
using Command = std::variant<StartCommand, ClipboardContent>;

// One selection as the compositor announced it: its types came with it, and each type's bytes
// come through a pipe that the owner writes into. Releases the offer with it.
class WaylandChange final : public clipboard::ChangeSource
{
public:
    WaylandChange(wl_display *display, wl_proxy *offer, QStringList types)
        : m_display(display)
        , m_offer(offer)
        , m_types(std::move(types))
    { }
    // Flushes so the destroy request reaches the compositor now instead of waiting for the next
    // request from the worker.
    ~WaylandChange() override
    {
        clipboard::DestroyOffer(m_offer);
        wl_display_flush(m_display);
    }
    WaylandChange(const WaylandChange &) = delete;
    WaylandChange &operator=(const WaylandChange &) = delete;

    std::optional<QStringList> Targets(const clipboard::ReadContext &) override { return m_types; }

    // The compositor passes the write end to the owner; an empty result means no pipe could be
    // made.
    clipboard::OpenedTarget Open(const QString &type, const clipboard::ReadContext &) override
    {
        int ends[2];
        if (!clipboard::OpenReadPipe(ends))
            return {};
        clipboard::Receive(m_offer, type.toUtf8().constData(), ends[1]);
        // Our own copy of the write end must go, or the pipe never reports end of file and the
        // read never reaches Done.
        close(ends[1]);
        wl_display_flush(m_display);
        return clipboard::UniqueFd(ends[0]);
    }

private:
    wl_display *m_display;
    wl_proxy *m_offer;
    QStringList m_types;
};

// One paste being served: written counts the bytes delivered so far, and deadline bounds how long
// a stalled reader is served.
struct OutgoingTransfer {
    int fd = -1;
    QByteArray bytes;
    qsizetype written = 0;
    Clock::time_point deadline;
};

class WaylandBackend final : public ClipboardBackend
{
public:
    WaylandBackend(wl_display *display, const DataControlProtocol &protocol, wl_proxy *manager,
        wl_proxy *seat);
    ~WaylandBackend() override;
    WaylandBackend(const WaylandBackend &) = delete;
    WaylandBackend &operator=(const WaylandBackend &) = delete;

    void Start(TargetChooser chooser, ChangeHandler onChange, WatchState watching) override;
    void Offer(ClipboardContent content) override;
    const char *Name() const override { return "wayland"; }

private:
    // Shared with the GUI thread.
    clipboard::ChangeReader m_reader;
    std::mutex m_mutex;
    std::deque<Command> m_commands;
    clipboard::UniqueFd m_wake;
    std::atomic<bool> m_stop {false};

    // The worker's alone once it runs.
    wl_display *m_display;
    const DataControlProtocol &m_protocol;
    wl_proxy *m_manager;
    wl_proxy *m_seat;
    wl_proxy *m_device = nullptr;
    bool m_started = false;
    // Each offer's types are gathered here until its selection event; the list sits behind a
    // pointer because the offer listener holds its address while the map rehashes.
    std::unordered_map<wl_proxy *, std::unique_ptr<QStringList>> m_offers;
    // The content of each source we created, kept until the compositor cancels that source.
    std::unordered_map<wl_proxy *, ClipboardContent> m_sources;
    wl_proxy *m_ownSource = nullptr; // our offer while it is the selection
    QStringList m_ownTypes;
    std::vector<OutgoingTransfer> m_sends;

    std::thread m_worker; // last: starts once everything above exists

    void Run();
    bool Turn();
    void TakeCommands();
    void Disconnect();

    void Selection(wl_proxy *offer);
    void DropOffer(wl_proxy *offer);
    void Send(wl_proxy *source, const char *mimeType, int fd);
    void Cancelled(wl_proxy *source);
    void ServiceSend(int fd);
    void Expire(Clock::time_point now);
    void PutOwnContent(ClipboardContent content);

    static const clipboard::DeviceListener DeviceEvents;
    static const clipboard::SourceListener SourceEvents;
    static const clipboard::OfferListener OfferEvents;
};

const clipboard::DeviceListener WaylandBackend::DeviceEvents {
    [](void *data, wl_proxy *, wl_proxy *offer) {
        auto *self = static_cast<WaylandBackend *>(data);
        // The offer listener appends every announced type into this offer's own list.
        auto types = std::make_unique<QStringList>();
        clipboard::Listen(offer, &OfferEvents, types.get());
        self->m_offers[offer] = std::move(types);
    },
    [](void *data, wl_proxy *, wl_proxy *offer) {
        static_cast<WaylandBackend *>(data)->Selection(offer);
    },
    [](void *data, wl_proxy *device) {
        auto *self = static_cast<WaylandBackend *>(data);
        // With the device gone, PutOwnContent drops further content.
        clipboard::DestroyDevice(device);
        self->m_device = nullptr;
    },
    // The primary selection never counts.
    [](void *data, wl_proxy *, wl_proxy *offer) {
        static_cast<WaylandBackend *>(data)->DropOffer(offer);
    },
};

const clipboard::SourceListener WaylandBackend::SourceEvents {
    [](void *data, wl_proxy *source, const char *mimeType, std::int32_t fd) {
        static_cast<WaylandBackend *>(data)->Send(source, mimeType, fd);
    },
    [](void *data, wl_proxy *source) { static_cast<WaylandBackend *>(data)->Cancelled(source); },
};

const clipboard::OfferListener WaylandBackend::OfferEvents {
    [](void *data, wl_proxy *, const char *mimeType) {
        // The data here is the offer's type list, not the backend.
        static_cast<QStringList *>(data)->append(QString::fromUtf8(mimeType));
    },
};

WaylandBackend::WaylandBackend(
    wl_display *display, const DataControlProtocol &protocol, wl_proxy *manager, wl_proxy *seat)
    : m_wake(clipboard::MakeWakeDescriptor())
    , m_display(display)
    , m_protocol(protocol)
    , m_manager(manager)
    , m_seat(seat)
{
    // The device and its listener are set up before the worker starts, so the worker sees every
    // event from the first one.
    m_device = clipboard::GetDataDevice(m_protocol, m_manager, m_seat);
    clipboard::Listen(m_device, &DeviceEvents, this);
    wl_display_flush(m_display);
    m_worker = std::thread([this] { Run(); });
}

WaylandBackend::~WaylandBackend()
{
    // Set before the wake, so the worker's loop check sees it once poll returns.
    m_stop = true;
    clipboard::Wake(m_wake.Get());
    m_worker.join();
}

void WaylandBackend::Start(TargetChooser chooser, ChangeHandler onChange, WatchState watching)
{
    // The reader is started first, so changes reported after the worker's round trip already reach
    // the handler.
    m_reader.Start(std::move(chooser), std::move(onChange), std::move(watching));
    StartCommand command;
    const std::future<void> taken = command.taken->get_future();
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    clipboard::Wake(m_wake.Get());
    // The worker needs one round trip to the compositor to tell what was there before from
    // what comes after; a compositor that does not answer is waited for no longer than an owner.
    taken.wait_for(ChangeDeadline);
}

void WaylandBackend::Offer(ClipboardContent content)
{
    {
        std::lock_guard lock(m_mutex);
        // Every posted content is queued and becomes a new source in turn; only the last one stays
        // the selection.
        m_commands.push_back(std::move(content));
    }
    clipboard::Wake(m_wake.Get());
}

void WaylandBackend::Run()
{
    // Pastes are written on this thread, so SIGPIPE is blocked only here.
    clipboard::BlockPipeSignal();

    while (!m_stop) {
        // After a disconnect, commands are still taken, so Start's wait still ends and offered
        // content is dropped.
        if (!m_display) {
            // The compositor went away: nothing more to watch or to serve.
            pollfd wake {m_wake.Get(), POLLIN, 0};
            poll(&wake, 1, -1);
            TakeCommands();
            continue;
        }
        if (!Turn())
            Disconnect();
    }
    if (m_display)
        Disconnect();
}

// One pass of the loop: wait for the compositor, our pipes, a command or the next deadline.
bool WaylandBackend::Turn()
{
    // libwayland reads only into an empty queue: pending events are dispatched until prepare_read
    // succeeds.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            return false;
    }
    short displayEvents = POLLIN;
    if (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(m_display);
            return false;
        }
        // EAGAIN means the socket is full: poll also waits for it to take the rest of the outgoing
        // requests.
        displayEvents |= POLLOUT;
    }

    // Slot 0 is the display and slot 1 the wake descriptor; one slot per outgoing transfer
    // follows.
    std::vector<pollfd> watched {
        {wl_display_get_fd(m_display), displayEvents, 0}, {m_wake.Get(), POLLIN, 0}};
    std::optional<Clock::time_point> nearest;
    for (const auto &send : m_sends) {
        watched.push_back({send.fd, POLLOUT, 0});
        nearest = nearest ? std::min(*nearest, send.deadline) : send.deadline;
    }
    int timeout = -1;
    if (nearest) {
        // Rounded up so poll does not wake just before the deadline: 2.3 ms left gives 3 ms, and a
        // deadline already past gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*nearest - Clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

    // On EINTR every revents is zero, so the read prepared above is cancelled below.
    if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
        wl_display_cancel_read(m_display);
        return false;
    }
    // Every successful prepare_read ends in exactly one read_events or cancel_read.
    if (watched[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        if (wl_display_read_events(m_display) < 0)
            return false;
    } else {
        wl_display_cancel_read(m_display);
    }
    if (wl_display_dispatch_pending(m_display) < 0)
        return false;

    for (std::size_t i = 2; i < watched.size(); ++i) {
        // Handled by descriptor, not by position: an event above may have ended a send.
        if (watched[i].revents)
            ServiceSend(watched[i].fd);
    }
    if (watched[1].revents & POLLIN)
        TakeCommands();
    // Runs on every pass, so a stalled transfer ends once its deadline has passed even when poll
    // returned for something else.
    Expire(Clock::now());
    return true;
}

void WaylandBackend::TakeCommands()
{
    // Cleared before the queue is swapped: a command posted after the swap sets the wake again and
    // is not lost.
    clipboard::ClearWake(m_wake.Get());
    std::deque<Command> commands;
    {
        std::lock_guard lock(m_mutex);
        commands.swap(m_commands);
    }
    for (auto &command : commands) {
        if (auto *start = std::get_if<StartCommand>(&command)) {
            // Whatever the compositor has told us so far is what the clipboard held before
            // Start: taken in now, and not reported.
            if (m_display && wl_display_roundtrip(m_display) < 0)
                Disconnect();
            // From here on, Selection reports changes instead of dropping them.
            m_started = true;
            // Fulfilled even without a connection, so Start never waits for the whole deadline on
            // a dead compositor.
            start->taken->set_value();
        } else if (m_display) {
            PutOwnContent(std::move(std::get<ClipboardContent>(command)));
        }
    }
    if (m_display)
        wl_display_flush(m_display);
}

// Releases every object of the connection and clears each piece of worker state, so Run afterwards
// only takes commands.
void WaylandBackend::Disconnect()
{
    // The read in flight goes through this connection: it ends before the connection does.
    m_reader.Drop();
    for (auto &send : m_sends)
        close(send.fd);
    m_sends.clear();
    for (auto &[offer, types] : m_offers)
        wl_proxy_destroy(offer);
    m_offers.clear();
    for (auto &[source, content] : m_sources)
        wl_proxy_destroy(source);
    m_sources.clear();
    m_ownSource = nullptr;
    if (m_device)
        wl_proxy_destroy(m_device);
    m_device = nullptr;
    wl_proxy_destroy(m_manager);
    wl_proxy_destroy(m_seat);
    wl_display_disconnect(m_display);
    m_display = nullptr;
}

// A null offer is the compositor announcing an empty selection.
void WaylandBackend::DropOffer(wl_proxy *offer)
{
    if (!offer)
        return;
    clipboard::DestroyOffer(offer);
    m_offers.erase(offer);
}

void WaylandBackend::Selection(wl_proxy *offer)
{
    // Looked up before any DropOffer, which erases the entry.
    const auto known = m_offers.find(offer);
    if (!m_started) {
        DropOffer(offer); // what the clipboard held at start: not a change
        return;
    }
    if (!offer || known == m_offers.end()) {
        DropOffer(offer);
        m_reader.Emptied();
        return;
    }
    QStringList targets = std::move(*known->second);
    m_offers.erase(known);
    // An echo of our own source carries exactly the types we offered, in the same order, while our
    // source is still the selection.
    if (m_ownSource && targets == m_ownTypes) {
        // Our own copy-back: reported for its targets, never read back from ourselves.
        clipboard::DestroyOffer(offer);
        m_reader.ChangedToOwn(std::move(targets));
        return;
    }
    // The change takes over the offer and destroys it when the reader is done with it.
    m_reader.Changed(std::make_unique<WaylandChange>(m_display, offer, std::move(targets)));
}

void WaylandBackend::PutOwnContent(ClipboardContent content)
{
    if (!m_device)
        return;
    wl_proxy *source = clipboard::CreateDataSource(m_protocol, m_manager);
    clipboard::Listen(source, &SourceEvents, this);
    QStringList types;
    for (const auto &[type, bytes] : content) {
        clipboard::OfferType(source, type.toUtf8().constData());
        types.append(type);
    }
    m_sources[source] = std::move(content);
    // The source we replace stays until the compositor cancels it: a paste already asked of it
    // is still answered.
    clipboard::SetSelection(m_device, source);
    m_ownSource = source;
    m_ownTypes = std::move(types);
}

// The compositor hands us the paste's write end; an unknown source or type closes it at once, and
// the reader gets no bytes.
void WaylandBackend::Send(wl_proxy *source, const char *mimeType, int fd)
{
    const auto held = m_sources.find(source);
    const QString type = QString::fromUtf8(mimeType);
    if (held != m_sources.end()) {
        for (const auto &[offered, bytes] : held->second) {
            if (offered != type)
                continue;
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            // Each paste gets its own deadline counted from the moment it was asked.
            m_sends.push_back({fd, bytes, 0, Clock::now() + SendDeadline});
            // Tried at once: content that fits in the pipe finishes without another pass of the
            // loop.
            ServiceSend(fd);
            return;
        }
    }
    close(fd);
}

void WaylandBackend::ServiceSend(int fd)
{
    for (auto send = m_sends.begin(); send != m_sends.end(); ++send) {
        if (send->fd != fd)
            continue;
        const TransferStep step = clipboard::WriteAvailable(fd, send->bytes, send->written);
        if (step == TransferStep::More)
            return;
        // A reader that went away raised a SIGPIPE held back on this thread; it is taken here so
        // it never reaches the process.
        if (step == TransferStep::Failed)
            clipboard::DiscardPipeSignal();
        close(fd);
        m_sends.erase(send);
        return;
    }
}

// Once cancelled, the source is never asked for again, so its content is freed with it.
void WaylandBackend::Cancelled(wl_proxy *source)
{
    if (source == m_ownSource)
        m_ownSource = nullptr;
    m_sources.erase(source);
    clipboard::DestroySource(source);
}

void WaylandBackend::Expire(Clock::time_point now)
{
    // Closing the descriptor tells the stalled reader the transfer ended.
    std::erase_if(m_sends, [now](const OutgoingTransfer &send) {
        if (now < send.deadline)
            return false;
        close(send.fd);
        return true;
    });
}

} // namespace

// Null without a Wayland display name, a connection, a data-control manager or a seat.
std::unique_ptr<ClipboardBackend> MakeWaylandBackend()
{
    const char *name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        return nullptr;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, &globals);
    // One round trip lets the compositor announce all its globals before the choice is checked.
    const bool answered = wl_display_roundtrip(display) >= 0;
    if (!answered || !globals.protocol || globals.seatName == 0) {
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return nullptr;
    }
    auto *manager = static_cast<wl_proxy *>(wl_registry_bind(
        registry, globals.managerName, globals.protocol->manager, globals.managerVersion));
    auto *seat = static_cast<wl_proxy *>(
        wl_registry_bind(registry, globals.seatName, &wl_seat_interface, 1));
    wl_registry_destroy(registry);
    return std::make_unique<WaylandBackend>(display, *globals.protocol, manager, seat);
}
