// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExtCompositor.h"

#include <ext-data-control-v1-server-protocol.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each Source belongs to its resource and is deleted in SourceGone. It keeps the resource, so send
// and cancelled can be sent to it, and the MIME types in the order offered, which every new offer
// repeats.
struct Source {
    wl_resource *resource;
    std::vector<std::string> types;
};

// The devices receive every selection change. The offers are kept so that a destroyed source can
// be unlinked from them. A null selection means the clipboard is empty.
struct State {
    std::vector<wl_resource *> devices;
    std::vector<wl_resource *> offers; // user data: the Source they stand for, or null
    Source *selection = nullptr;
};

void DestroyResource(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

// A reader's receive on an offer becomes a send on the source the offer stands for; once that
// source is destroyed the user data is null and nothing is sent.
void OfferReceive(wl_client *, wl_resource *offer, const char *mimeType, int fd)
{
    auto *source = static_cast<Source *>(wl_resource_get_user_data(offer));
    if (source)
        ext_data_control_source_v1_send_send(source->resource, mimeType, fd);
    // Closed in both cases, so the compositor itself holds no end of the reader's pipe.
    close(fd);
}

const struct ext_data_control_offer_v1_interface OfferRequests {
    OfferReceive, DestroyResource
};

State *g_state = nullptr; // the one compositor's state, reached from resource destructors
// Counts finished rounds of FinishAll on the compositor thread; atomic because FinishDevices polls
// it from another thread.
std::atomic<unsigned> g_finishRounds {0};

// Each call makes a fresh offer in that device's client, so every device gets its own offer object
// for each selection it is told about.
void SendSelection(wl_resource *device)
{
    State &state = *g_state;
    if (!state.selection) {
        ext_data_control_device_v1_send_selection(device, nullptr);
        return;
    }
    wl_resource *offer = wl_resource_create(wl_resource_get_client(device),
        &ext_data_control_offer_v1_interface, wl_resource_get_version(device), 0);
    // The offer's destructor removes it from the list, so SourceGone never walks over a destroyed
    // offer.
    wl_resource_set_implementation(offer, &OfferRequests, state.selection,
        [](wl_resource *gone) { std::erase(g_state->offers, gone); });
    state.offers.push_back(offer);
    // The order matters: data_offer introduces the new object, the offer events list its types,
    // and only then does selection make it current.
    ext_data_control_device_v1_send_data_offer(device, offer);
    for (const auto &type : state.selection->types)
        ext_data_control_offer_v1_send_offer(offer, type.c_str());
    ext_data_control_device_v1_send_selection(device, offer);
}

// The old source is cancelled only when a different one replaces it; setting the same source again
// just announces it again. A null source clears the selection for every device.
void SetSelection(Source *source)
{
    State &state = *g_state;
    if (state.selection && state.selection != source)
        ext_data_control_source_v1_send_cancelled(state.selection->resource);
    state.selection = source;
    for (wl_resource *device : state.devices)
        SendSelection(device);
}

void SourceOffer(wl_client *, wl_resource *resource, const char *mimeType)
{
    // Types are appended as they come, duplicates included.
    static_cast<Source *>(wl_resource_get_user_data(resource))->types.emplace_back(mimeType);
}

const struct ext_data_control_source_v1_interface SourceRequests {
    SourceOffer, DestroyResource
};

// Runs when a source resource is destroyed, also when its client disconnects. Offers still
// standing for it get null user data, so a later receive on them is dropped. If it was the
// selection, every device is told the clipboard is now empty.
void SourceGone(wl_resource *resource)
{
    auto *source = static_cast<Source *>(wl_resource_get_user_data(resource));
    for (wl_resource *offer : g_state->offers) {
        if (wl_resource_get_user_data(offer) == source)
            wl_resource_set_user_data(offer, nullptr);
    }
    if (g_state->selection == source) {
        g_state->selection = nullptr;
        for (wl_resource *device : g_state->devices)
            SendSelection(device);
    }
    delete source;
}

void DeviceSetSelection(wl_client *, wl_resource *, wl_resource *source)
{
    // A null source from the client clears the selection.
    SetSelection(source ? static_cast<Source *>(wl_resource_get_user_data(source)) : nullptr);
}

// This compositor has no primary selection to set.
void DeviceSetPrimary(wl_client *, wl_resource *, wl_resource *) { }

const struct ext_data_control_device_v1_interface DeviceRequests {
    DeviceSetSelection, DestroyResource, DeviceSetPrimary
};

void CreateSource(wl_client *client, wl_resource *manager, std::uint32_t id)
{
    wl_resource *resource = wl_resource_create(
        client, &ext_data_control_source_v1_interface, wl_resource_get_version(manager), id);
    // The new Source is freed by SourceGone when this resource is destroyed.
    wl_resource_set_implementation(
        resource, &SourceRequests, new Source {resource, {}}, SourceGone);
}

void GetDevice(wl_client *client, wl_resource *manager, std::uint32_t id, wl_resource *)
{
    wl_resource *device = wl_resource_create(
        client, &ext_data_control_device_v1_interface, wl_resource_get_version(manager), id);
    // The device has no user data of its own; its requests work on the global state, and the seat
    // argument is ignored.
    wl_resource_set_implementation(device, &DeviceRequests, nullptr,
        [](wl_resource *gone) { std::erase(g_state->devices, gone); });
    g_state->devices.push_back(device);
    // The current selection is introduced once when a device is made.
    SendSelection(device);
}

const struct ext_data_control_manager_v1_interface ManagerRequests {
    CreateSource, GetDevice, DestroyResource
};

void BindManager(wl_client *client, void *, std::uint32_t version, std::uint32_t id)
{
    wl_resource *manager
        = wl_resource_create(client, &ext_data_control_manager_v1_interface, int(version), id);
    wl_resource_set_implementation(manager, &ManagerRequests, nullptr, nullptr);
}

// Our clients never ask a seat for devices: a seat with no requests answered is enough.
void BindSeat(wl_client *client, void *, std::uint32_t version, std::uint32_t id)
{
    wl_resource_create(client, &wl_seat_interface, int(version), id);
}

// Runs on the compositor thread whenever FinishDevices writes to the eventfd. Reading the counter
// back empties it, so the descriptor stops being readable until the next write.
int FinishAll(int fd, std::uint32_t, void *)
{
    std::uint64_t count;
    [[maybe_unused]] const auto got = read(fd, &count, sizeof count);
    for (wl_resource *device : g_state->devices)
        ext_data_control_device_v1_send_finished(device);
    // Counted only after finished went to every device, so the waiting thread returns after the
    // sends.
    ++g_finishRounds;
    return 0;
}

} // namespace

// Any failed step returns early and leaves no thread running, so Running reports false.
ExtCompositor::ExtCompositor(bool offerDataControl)
{
    char folder[] = "/tmp/clipstow-ext-XXXXXX";
    if (!mkdtemp(folder))
        return;
    m_runtimeDir = folder;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    m_display = wl_display_create();
    // The socket is placed in XDG_RUNTIME_DIR, which is why that variable is set first.
    const char *socket = wl_display_add_socket_auto(m_display);
    if (!socket) {
        wl_display_destroy(m_display);
        m_display = nullptr;
        return;
    }
    setenv("WAYLAND_DISPLAY", socket, 1);
    // The state has to exist before the thread starts, since every bind and request reaches it
    // through g_state.
    g_state = new State;
    wl_global_create(m_display, &wl_seat_interface, 1, nullptr, BindSeat);
    if (offerDataControl)
        wl_global_create(
            m_display, &ext_data_control_manager_v1_interface, 1, nullptr, BindManager);
    m_finish = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_finishSource = wl_event_loop_add_fd(
        wl_display_get_event_loop(m_display), m_finish, WL_EVENT_READABLE, FinishAll, nullptr);
    // Every request handler and FinishAll runs on this thread until wl_display_terminate.
    m_thread = std::thread([display = m_display] { wl_display_run(display); });
}

void ExtCompositor::FinishDevices()
{
    // The count is taken before the write, so a round finished earlier is not mistaken for this
    // one.
    const unsigned before = g_finishRounds;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_finish, &one, sizeof one);
    while (g_finishRounds == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ExtCompositor::~ExtCompositor()
{
    // The thread is stopped first so that no handler runs during teardown. Destroying the clients
    // runs the resource destructors, which use g_state, so the state is deleted only after that.
    if (m_thread.joinable()) {
        wl_display_terminate(m_display);
        m_thread.join();
    }
    if (m_finishSource)
        wl_event_source_remove(m_finishSource);
    if (m_display) {
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
    }
    delete g_state;
    g_state = nullptr;
    if (m_finish >= 0)
        close(m_finish);
    if (!m_runtimeDir.empty())
        std::filesystem::remove_all(m_runtimeDir);
    unsetenv("WAYLAND_DISPLAY");
}
