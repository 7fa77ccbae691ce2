#include "host/x11/x11_window_properties.h"

#include <cstring>
#include <iterator>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// Properties the backends read are small; this bounds a hostile one.
constexpr std::uint32_t kMaxPropertyLongs = 1u << 16;

XcbReply<xcb_get_property_reply_t> read_property(X11Connection& connection, xcb_window_t window,
                                                 xcb_atom_t property, xcb_atom_t type) {
    auto reply = connection.round_trip([&](auto* c, auto** e) {
        return xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, kMaxPropertyLongs), e);
    });
    if (!reply || reply->type == XCB_ATOM_NONE) return nullptr;
    return reply;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> read_longs(X11Connection& connection, xcb_window_t window,
                                                     xcb_atom_t property, xcb_atom_t type) {
    const auto reply = read_property(connection, window, property, type);
    if (!reply || reply->type != type || reply->format != 32) return std::nullopt;
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    return std::vector<std::uint32_t>(items, items + count);
}

std::optional<std::string> read_bytes(X11Connection& connection, xcb_window_t window, xcb_atom_t property) {
    const auto reply = read_property(connection, window, property, XCB_GET_PROPERTY_TYPE_ANY);
    if (!reply || reply->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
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
