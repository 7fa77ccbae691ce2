#include "host/x11/x11_window_properties.h"

#include <cstring>
#include <iterator>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

XcbReply<xcb_get_property_reply_t> property_of(X11Connection& connection, const PropertyRequest& request) {
    auto reply = connection.reply(&xcb_get_property_reply, request.cookie);
    if (!reply || reply->type == XCB_ATOM_NONE) return nullptr;
    return reply;
}

}  // namespace

PropertyRequest ask_property(X11Connection& connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                             std::uint32_t max_longs) {
    return {xcb_get_property(connection.get(), 0, window, property, type, 0, max_longs), type};
}

std::optional<std::vector<std::uint32_t>> longs_of(X11Connection& connection, const PropertyRequest& request) {
    const auto reply = property_of(connection, request);
    if (!reply || reply->type != request.type || reply->format != 32) return std::nullopt;
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    return std::vector<std::uint32_t>(items, items + count);
}

std::optional<std::string> bytes_of(X11Connection& connection, const PropertyRequest& request) {
    const auto reply = property_of(connection, request);
    if (!reply || reply->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<std::vector<std::uint32_t>> read_longs(X11Connection& connection, xcb_window_t window,
                                                     xcb_atom_t property, xcb_atom_t type) {
    const ArmedDeadline armed = connection.reply_deadline();
    return longs_of(connection, ask_property(connection, window, property, type));
}

std::optional<std::string> read_bytes(X11Connection& connection, xcb_window_t window, xcb_atom_t property) {
    const ArmedDeadline armed = connection.reply_deadline();
    return bytes_of(connection, ask_property(connection, window, property, XCB_GET_PROPERTY_TYPE_ANY));
}

WindowAtoms intern_window_atoms(X11Connection& connection) {
    const char* names[] = {
        "WM_STATE",
        "WM_CLASS",
        "_NET_WM_PID",
        "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_ABOVE",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_OPACITY",
        "_GTK_FRAME_EXTENTS",
        "_NET_WM_OPAQUE_REGION",
    };
    xcb_atom_t atoms[std::size(names)] = {};
    xcb_connection_t* c = connection.get();
    // All requests first, then all replies: one round trip.
    const ArmedDeadline armed = connection.reply_deadline();
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    }
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return WindowAtoms{atoms[0], atoms[1], atoms[2], atoms[3],  atoms[4],  atoms[5], atoms[6],
                       atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12]};
}

}  // namespace tavro::host
