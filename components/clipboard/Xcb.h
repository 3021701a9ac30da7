// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

// Small pieces every xcb user here needs. xcb hands each reply over to be freed with free().
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
XcbReply<Reply> owned(Reply *reply)
{
    return XcbReply<Reply>(reply, &std::free);
}

// The server's atom for a name, asked and waited for: one round trip. XCB_NONE when the server
// does not answer, or, with onlyIfExists, when nobody has made the atom yet.
inline xcb_atom_t InternAtom(
    xcb_connection_t *connection, std::string_view name, bool onlyIfExists = false)
{
    const auto reply = owned(xcb_intern_atom_reply(connection,
        xcb_intern_atom(
            connection, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : XCB_NONE;
}

// The root window of the screen xcb_connect named.
inline xcb_window_t ScreenRoot(xcb_connection_t *connection, int screenNumber)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    return screens.data->root;
}
