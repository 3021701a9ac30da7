// SPDX-License-Identifier: GPL-3.0-or-later
// A clipboard owner on Wayland for the tests, through the data-control protocol, with ways of
// misbehaving that wl-copy has no switch for. Usage: wlowner MODE FILE TYPE...
//   serve    answers every paste with the file's bytes until another owner takes over
//   stop     stops itself (SIGSTOP) once it owns the clipboard, then serves when continued
//   partial  answers the first paste with half of the bytes and exits
// It prints "ready" once the compositor has made it the owner.
#include "components/clipboard/DataControl.h"

#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Owner {
    std::string mode;
    std::vector<char> bytes;
    const clipboard::DataControlProtocol *protocol = nullptr;
    std::uint32_t managerName = 0, seatName = 0;
    bool done = false;
    bool answering = true;
    std::vector<int> unanswered; // pastes asked of us while we are to look stopped
};

void WriteAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put <= 0)
            return;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

const clipboard::SourceListener SourceEvents {
    [](void *data, wl_proxy *, const char *, std::int32_t fd) {
        auto &owner = *static_cast<Owner *>(data);
        if (!owner.answering) {
            owner.unanswered.push_back(fd);
            return;
        }
        const std::size_t size
            = owner.mode == "partial" ? owner.bytes.size() / 2 : owner.bytes.size();
        WriteAll(fd, owner.bytes.data(), size);
        if (owner.mode == "partial")
            _exit(0);
        close(fd);
    },
    [](void *data, wl_proxy *) { static_cast<Owner *>(data)->done = true; },
};

const wl_registry_listener RegistryEvents {
    [](void *data, wl_registry *, std::uint32_t name, const char *interface, std::uint32_t) {
        auto &owner = *static_cast<Owner *>(data);
        const std::string_view offered(interface);
        if (offered == clipboard::ExtDataControl().managerName) {
            owner.protocol = &clipboard::ExtDataControl();
            owner.managerName = name;
        } else if (offered == clipboard::WlrDataControl().managerName && !owner.protocol) {
            owner.protocol = &clipboard::WlrDataControl();
            owner.managerName = name;
        } else if (offered == "wl_seat" && !owner.seatName) {
            owner.seatName = name;
        }
    },
    [](void *, wl_registry *, std::uint32_t) {},
};

const clipboard::DeviceListener DeviceEvents {
    [](void *, wl_proxy *, wl_proxy *) {},
    [](void *, wl_proxy *, wl_proxy *offer) {
        if (offer)
            clipboard::DestroyOffer(offer);
    },
    [](void *, wl_proxy *) {},
    [](void *, wl_proxy *, wl_proxy *offer) {
        if (offer)
            clipboard::DestroyOffer(offer);
    },
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    Owner owner;
    owner.mode = argv[1];
    std::ifstream file(argv[2], std::ios::binary);
    owner.bytes.assign(std::istreambuf_iterator<char>(file), {});
    signal(SIGPIPE, SIG_IGN);

    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return 1;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryEvents, &owner);
    wl_display_roundtrip(display);
    if (!owner.protocol || !owner.seatName)
        return 1;
    auto *manager = static_cast<wl_proxy *>(
        wl_registry_bind(registry, owner.managerName, owner.protocol->manager, 1));
    auto *seat = static_cast<wl_proxy *>(
        wl_registry_bind(registry, owner.seatName, &wl_seat_interface, 1));
    wl_proxy *device = clipboard::GetDataDevice(*owner.protocol, manager, seat);
    clipboard::Listen(device, &DeviceEvents, nullptr);
    wl_proxy *source = clipboard::CreateDataSource(*owner.protocol, manager);
    clipboard::Listen(source, &SourceEvents, &owner);
    for (int i = 3; i < argc; ++i)
        clipboard::OfferType(source, argv[i]);
    clipboard::SetSelection(device, source);
    // A paste may be asked of us before the compositor confirms: in stop mode it waits, as if
    // it had reached us while we were stopped.
    owner.answering = owner.mode != "stop";
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    if (owner.mode == "stop") {
        raise(SIGSTOP);
        for (int fd : owner.unanswered) {
            WriteAll(fd, owner.bytes.data(), owner.bytes.size());
            close(fd);
        }
        owner.answering = true;
    }
    while (!owner.done && wl_display_dispatch(display) >= 0) { }
    wl_display_disconnect(display);
    return 0;
}
