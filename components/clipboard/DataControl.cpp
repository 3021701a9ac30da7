// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataControl.h"

#include <ext-data-control-v1-client-protocol.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

namespace clipboard {

// The single code path rests on these: every request keeps its opcode across the two protocols.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE
    == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(
    EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(
    EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
// ... and every listener has the layout of both protocols' generated listeners.
static_assert(sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener));
static_assert(sizeof(DeviceListener) == sizeof(zwlr_data_control_device_v1_listener));
static_assert(sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener));
static_assert(sizeof(SourceListener) == sizeof(zwlr_data_control_source_v1_listener));
static_assert(sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener));
static_assert(sizeof(OfferListener) == sizeof(zwlr_data_control_offer_v1_listener));

// A function-local static, built once on first call, so the reference returned stays valid for the
// whole run; this table speaks the manager up to version 1.
const DataControlProtocol &ExtDataControl()
{
    static const DataControlProtocol protocol {"ext_data_control_manager_v1", 1,
        &ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
        &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface};
    return protocol;
}

// The same table for the wlr protocol, which we speak up to manager version 2.
const DataControlProtocol &WlrDataControl()
{
    static const DataControlProtocol protocol {"zwlr_data_control_manager_v1", 2,
        &zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
        &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface};
    return protocol;
}

// The ext opcode serves both protocols (see the asserts above); the new proxy takes
// protocol.source as its interface and the manager's version, and the trailing nullptr fills the
// new_id slot that libwayland replaces with the created object.
wl_proxy *CreateDataSource(const DataControlProtocol &protocol, wl_proxy *manager)
{
    return wl_proxy_marshal_flags(manager, EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
        protocol.source, wl_proxy_get_version(manager), 0, nullptr);
}

// Arguments follow wire order: the nullptr is the new_id of the device, then the seat it watches;
// the device gets protocol.device and the manager's version.
wl_proxy *GetDataDevice(const DataControlProtocol &protocol, wl_proxy *manager, wl_proxy *seat)
{
    return wl_proxy_marshal_flags(manager, EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
        protocol.device, wl_proxy_get_version(manager), 0, nullptr, seat);
}

// WL_MARSHAL_FLAG_DESTROY sends the destroy request and frees the proxy in the same call, so the
// pointer must not be used afterwards.
void DestroyManager(wl_proxy *manager)
{
    wl_proxy_marshal_flags(manager, EXT_DATA_CONTROL_MANAGER_V1_DESTROY, nullptr,
        wl_proxy_get_version(manager), WL_MARSHAL_FLAG_DESTROY);
}

// No object is created, so the interface is nullptr; source may be null, which clears the
// selection.
void SetSelection(wl_proxy *device, wl_proxy *source)
{
    wl_proxy_marshal_flags(device, EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr,
        wl_proxy_get_version(device), 0, source);
}

void DestroyDevice(wl_proxy *device)
{
    wl_proxy_marshal_flags(device, EXT_DATA_CONTROL_DEVICE_V1_DESTROY, nullptr,
        wl_proxy_get_version(device), WL_MARSHAL_FLAG_DESTROY);
}

// Each call adds one MIME type to what the source offers; types are offered before the source is
// set as a selection.
void OfferType(wl_proxy *source, const char *mimeType)
{
    wl_proxy_marshal_flags(source, EXT_DATA_CONTROL_SOURCE_V1_OFFER, nullptr,
        wl_proxy_get_version(source), 0, mimeType);
}

void DestroySource(wl_proxy *source)
{
    wl_proxy_marshal_flags(source, EXT_DATA_CONTROL_SOURCE_V1_DESTROY, nullptr,
        wl_proxy_get_version(source), WL_MARSHAL_FLAG_DESTROY);
}

// The owner writes the target's bytes into fd; libwayland sends a duplicate, so the caller's end
// stays open until it closes it.
void Receive(wl_proxy *offer, const char *mimeType, int fd)
{
    wl_proxy_marshal_flags(offer, EXT_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr,
        wl_proxy_get_version(offer), 0, mimeType, fd);
}

void DestroyOffer(wl_proxy *offer)
{
    wl_proxy_marshal_flags(offer, EXT_DATA_CONTROL_OFFER_V1_DESTROY, nullptr,
        wl_proxy_get_version(offer), WL_MARSHAL_FLAG_DESTROY);
}

// libwayland calls a listener as an array of function pointers in event order.
template <typename Listener>
static void AddListener(wl_proxy *proxy, const Listener *listener, void *data)
{
    // libwayland only reads the table, so the const_cast does not let it be changed; it keeps the
    // pointer, so the table must outlive the proxy, and a proxy takes one listener only.
    wl_proxy_add_listener(
        proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener *>(listener)), data);
}

// The overload picks the listener table that matches each proxy kind, so a device cannot be given
// an offer's table by mistake.
void Listen(wl_proxy *device, const DeviceListener *listener, void *data)
{
    AddListener(device, listener, data);
}

void Listen(wl_proxy *source, const SourceListener *listener, void *data)
{
    AddListener(source, listener, data);
}

void Listen(wl_proxy *offer, const OfferListener *listener, void *data)
{
    AddListener(offer, listener, data);
}

} // namespace clipboard
