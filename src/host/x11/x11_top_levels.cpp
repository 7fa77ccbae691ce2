#include "host/x11/x11_top_levels.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "host/x11/visible_area.h"
#include "host/x11/x11_client_pid.h"
#include "host/x11/x11_client_shape.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

constexpr std::uint32_t kIconicState = 3;

// The children of `window`, bottom to top; empty when it is gone.
std::vector<xcb_window_t> children_of(X11Connection& connection, xcb_window_t window) {
    const auto tree = connection.round_trip(
        [&](auto* c, auto** e) { return xcb_query_tree_reply(c, xcb_query_tree(c, window), e); });
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

bool has_wm_state(X11Connection& connection, xcb_window_t window, const WindowAtoms& atoms) {
    return read_longs(connection, window, atoms.wm_state, atoms.wm_state).has_value();
}

// A window manager marks the clients it manages with WM_STATE; the client is
// the frame itself or its nearest such descendant. Without one, the frame is
// the client.
xcb_window_t find_client(X11Connection& connection, xcb_window_t frame, const WindowAtoms& atoms) {
    std::deque<xcb_window_t> pending{frame};
    while (!pending.empty()) {
        const xcb_window_t window = pending.front();
        pending.pop_front();
        if (has_wm_state(connection, window, atoms)) {
            return window;
        }
        for (xcb_window_t child : children_of(connection, window)) {
            pending.push_back(child);
        }
    }
    return frame;
}

bool contains(const std::optional<std::vector<std::uint32_t>>& atoms, xcb_atom_t wanted) {
    return atoms && std::find(atoms->begin(), atoms->end(), wanted) != atoms->end();
}

WindowType window_type(X11Connection& connection, xcb_window_t client, const WindowAtoms& atoms) {
    const auto types = read_longs(connection, client, atoms.net_wm_window_type, XCB_ATOM_ATOM);
    if (contains(types, atoms.net_wm_window_type_desktop)) return WindowType::desktop;
    if (contains(types, atoms.net_wm_window_type_dock)) return WindowType::dock;
    if (contains(types, atoms.net_wm_window_type_notification)) return WindowType::notification;
    return WindowType::normal;
}

std::optional<double> opacity(X11Connection& connection, xcb_window_t window, const WindowAtoms& atoms) {
    const auto value = read_longs(connection, window, atoms.net_wm_window_opacity, XCB_ATOM_CARDINAL);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return static_cast<double>(value->front()) / 0xffffffffU;
}

// The server's word on the owner first; _NET_WM_PID, which the client sets
// itself, only where the server cannot tell (remote clients).
std::optional<std::int32_t> owner_pid(X11Connection& connection, xcb_window_t client, const WindowAtoms& atoms) {
    if (auto pid = server_verified_pid(connection, client)) {
        return pid;
    }
    const auto claimed = read_longs(connection, client, atoms.net_wm_pid, XCB_ATOM_CARDINAL);
    if (!claimed || claimed->empty()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(claimed->front());
}

// WM_CLASS holds the instance name, then the class name; the class part names
// the kind of window, as a class name does.
std::string class_part(const std::optional<std::string>& wm_class) {
    if (!wm_class) {
        return {};
    }
    const std::size_t end_of_instance = wm_class->find('\0');
    if (end_of_instance == std::string::npos) {
        return {};
    }
    const std::string rest = wm_class->substr(end_of_instance + 1);
    return rest.substr(0, rest.find('\0'));
}

std::optional<TopLevel> read_top_level(X11Connection& connection, xcb_window_t frame, const WindowAtoms& atoms,
                                       bool composited) {
    const std::size_t errors_before = connection.error_count();
    TopLevel window;
    window.frame = frame;
    XcbReply<xcb_get_window_attributes_reply_t> attributes;
    XcbReply<xcb_get_geometry_reply_t> geometry;
    {
        xcb_connection_t* c = connection.get();
        const ArmedDeadline armed = connection.reply_deadline();
        const auto attributes_cookie = xcb_get_window_attributes(c, frame);
        const auto geometry_cookie = xcb_get_geometry(c, frame);
        attributes.reset(xcb_get_window_attributes_reply(c, attributes_cookie, nullptr));
        geometry.reset(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
    }
    if (!attributes || !geometry) {
        return std::nullopt;
    }
    window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    window.override_redirect = attributes->override_redirect != 0;
    window.bounds = {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                     geometry->height + 2 * geometry->border_width};

    window.client = find_client(connection, frame, atoms);
    window.visible = visible_area(
        window.bounds, composited ? read_client_shape(connection, window.client, atoms) : std::nullopt);
    window.owner_pid = owner_pid(connection, window.client, atoms);
    const auto wm_state = read_longs(connection, window.client, atoms.wm_state, atoms.wm_state);
    window.iconic = wm_state && !wm_state->empty() && wm_state->front() == kIconicState;
    const auto states = read_longs(connection, window.client, atoms.net_wm_state, XCB_ATOM_ATOM);
    window.hidden = contains(states, atoms.net_wm_state_hidden);
    window.above = contains(states, atoms.net_wm_state_above);
    window.type = window_type(connection, window.client, atoms);
    window.opacity = opacity(connection, window.client, atoms);
    if (!window.opacity && window.client != frame) {
        window.opacity = opacity(connection, frame, atoms);
    }
    window.class_name = class_part(read_bytes(connection, window.client, atoms.wm_class));
    // A window that vanished part way leaves errors behind.
    if (connection.error_count() != errors_before || connection.broken()) {
        return std::nullopt;
    }
    return window;
}

}  // namespace

std::vector<TopLevel> read_top_levels(X11Connection& connection, const WindowAtoms& atoms) {
    std::vector<TopLevel> windows;
    const bool composited = screen_is_composited(connection);
    for (xcb_window_t frame : children_of(connection, connection.root())) {
        if (connection.broken()) break;
        if (auto window = read_top_level(connection, frame, atoms, composited)) {
            windows.push_back(std::move(*window));
        }
    }
    return windows;
}

}  // namespace tavro::host
