// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

struct wl_interface;
struct wl_proxy;

namespace clipboard {

// ext-data-control-v1 and wlr-data-control-unstable-v1 carry the same requests and events, in the
// same order and with the same arguments: only the interface names differ. One table per protocol
// lets a single code path speak either.
struct DataControlProtocol {
    const char *managerName;  // the global's interface name in the registry
    std::uint32_t maxVersion; // the highest manager version we speak
    const wl_interface *manager;
    const wl_interface *device;
    const wl_interface *source;
    const wl_interface *offer;
};

const DataControlProtocol &ExtDataControl();
const DataControlProtocol &WlrDataControl();

// Requests. New objects take the version of the object that makes them.
wl_proxy *CreateDataSource(const DataControlProtocol &protocol, wl_proxy *manager);
wl_proxy *GetDataDevice(const DataControlProtocol &protocol, wl_proxy *manager, wl_proxy *seat);
void DestroyManager(wl_proxy *manager);
// A null source clears the selection.
void SetSelection(wl_proxy *device, wl_proxy *source);
void DestroyDevice(wl_proxy *device);
void OfferType(wl_proxy *source, const char *mimeType);
void DestroySource(wl_proxy *source);
// The descriptor is duplicated into the request; the caller keeps and closes its own.
void Receive(wl_proxy *offer, const char *mimeType, int fd);
void DestroyOffer(wl_proxy *offer);

// Events, in wire order. The offers named by selection and primary_selection were introduced by
// data_offer just before; a null offer means the selection was cleared.
struct DeviceListener {
    void (*dataOffer)(void *data, wl_proxy *device, wl_proxy *offer);
    void (*selection)(void *data, wl_proxy *device, wl_proxy *offer);
    void (*finished)(void *data, wl_proxy *device);
    void (*primarySelection)(void *data, wl_proxy *device, wl_proxy *offer);
};
struct SourceListener {
    // The receiver owns fd and must close it.
    void (*send)(void *data, wl_proxy *source, const char *mimeType, std::int32_t fd);
    void (*cancelled)(void *data, wl_proxy *source);
};
struct OfferListener {
    void (*offer)(void *data, wl_proxy *offer, const char *mimeType);
};

void Listen(wl_proxy *device, const DeviceListener *listener, void *data);
void Listen(wl_proxy *source, const SourceListener *listener, void *data);
void Listen(wl_proxy *offer, const OfferListener *listener, void *data);

} // namespace clipboard
