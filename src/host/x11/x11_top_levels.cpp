#include "host/x11/x11_top_levels.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "host/x11/visible_area.h"
#include "host/x11/x11_client_pid.h"
#include "host/x11/x11_client_shape.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

constexpr std::uint32_t kIconicState = 3;

// Top-levels read together: their requests of each step go out at once and
// cost one round trip, while what their replies hold at once stays small.
constexpr std::size_t kBatchSize = 16;
// How much is read of the properties that are small by nature (pids, states,
// types, opacity), and of WM_CLASS, in 32-bit units.
constexpr std::uint32_t kShortPropertyLongs = 64;
constexpr std::uint32_t kClassLongs = 256;

// One top-level while it is read. It has failed once a request about it met
// an X error: it vanished part way, and is left out.
struct Reading {
    TopLevel window;
    std::optional<std::vector<std::uint32_t>> wm_state;  // the client's
    bool failed = false;
};

// The children of `window`, bottom to top; empty when it is gone.
std::vector<xcb_window_t> children_of(X11Connection& connection, xcb_window_t window) {
    const auto tree = connection.round_trip(
        [&](auto* c, auto** e) { return xcb_query_tree_reply(c, xcb_query_tree(c, window), e); });
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// Each frame's place and map state, and its WM_STATE: a window manager marks
// the clients it manages with it, so a frame that bears it is the client.
void read_frames(X11Connection& connection, std::vector<Reading>& batch, const WindowAtoms& atoms) {
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        PropertyRequest wm_state;
    };
    xcb_connection_t* const c = connection.get();
    const ArmedDeadline armed = connection.reply_deadline();
    std::vector<Asked> asked;
    for (const Reading& reading : batch) {
        const xcb_window_t frame = reading.window.frame;
        asked.push_back({xcb_get_window_attributes(c, frame), xcb_get_geometry(c, frame),
                         ask_property(connection, frame, atoms.wm_state, atoms.wm_state, kShortPropertyLongs)});
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Reading& reading = batch[i];
        const std::size_t errors_before = connection.error_count();
        const auto attributes = connection.reply(&xcb_get_window_attributes_reply, asked[i].attributes);
        const auto geometry = connection.reply(&xcb_get_geometry_reply, asked[i].geometry);
        reading.wm_state = longs_of(connection, asked[i].wm_state);
        if (!attributes || !geometry || connection.error_count() != errors_before) {
            reading.failed = true;
            continue;
        }
        TopLevel& window = reading.window;
        window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        window.override_redirect = attributes->override_redirect != 0;
        window.bounds = {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                         geometry->height + 2 * geometry->border_width};
        if (reading.wm_state) window.client = window.frame;
    }
}

// The client of a frame without WM_STATE is its nearest descendant with it,
// the first in breadth-first order; without one, the frame itself. Each
// level of the search costs the batch two round trips: the children of the
// level's windows, then their WM_STATE.
void find_clients(X11Connection& connection, std::vector<Reading>& batch, const WindowAtoms& atoms) {
    xcb_connection_t* const c = connection.get();
    // Per reading still searching: the windows of the level, which lack WM_STATE.
    std::vector<std::vector<xcb_window_t>> level(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!batch[i].failed && batch[i].window.client == XCB_WINDOW_NONE) level[i] = {batch[i].window.frame};
    }
    const auto searching = [&] {
        return std::any_of(level.begin(), level.end(), [](const auto& windows) { return !windows.empty(); });
    };
    bool frames_level = true;
    while (searching() && !connection.broken()) {
        const ArmedDeadline armed = connection.reply_deadline();
        std::vector<std::vector<xcb_query_tree_cookie_t>> trees(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            for (xcb_window_t window : level[i]) trees[i].push_back(xcb_query_tree(c, window));
        }
        std::vector<std::vector<xcb_window_t>> next(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const std::size_t errors_before = connection.error_count();
            for (const auto& cookie : trees[i]) {
                if (const auto tree = connection.reply(&xcb_query_tree_reply, cookie)) {
                    const xcb_window_t* children = xcb_query_tree_children(tree.get());
                    next[i].insert(next[i].end(), children, children + xcb_query_tree_children_length(tree.get()));
                }
            }
            // The frame gone is the top-level gone; a descendant gone (a
            // window manager's decoration remade) is only one place less to look.
            if (connection.error_count() != errors_before && frames_level) {
                batch[i].failed = true;
                next[i].clear();
            }
        }
        frames_level = false;
        std::vector<std::vector<PropertyRequest>> states(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            for (xcb_window_t window : next[i]) {
                states[i].push_back(ask_property(connection, window, atoms.wm_state, atoms.wm_state, kShortPropertyLongs));
            }
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Reading& reading = batch[i];
            for (std::size_t j = 0; j < states[i].size(); ++j) {
                // Every reply is taken; those after the client's do not matter.
                const std::size_t errors_before = connection.error_count();
                auto wm_state = longs_of(connection, states[i][j]);
                if (reading.window.client != XCB_WINDOW_NONE || reading.failed) continue;
                if (connection.error_count() != errors_before) continue;  // that descendant is gone
                if (wm_state) {
                    reading.window.client = next[i][j];
                    reading.wm_state = std::move(wm_state);
                }
            }
            if (reading.window.client != XCB_WINDOW_NONE || reading.failed) next[i].clear();
        }
        level = std::move(next);
    }
    for (Reading& reading : batch) {
        if (reading.window.client == XCB_WINDOW_NONE) reading.window.client = reading.window.frame;
    }
}

bool contains(const std::optional<std::vector<std::uint32_t>>& atoms, xcb_atom_t wanted) {
    return atoms && std::find(atoms->begin(), atoms->end(), wanted) != atoms->end();
}

WindowType type_from(const std::optional<std::vector<std::uint32_t>>& types, const WindowAtoms& atoms) {
    if (contains(types, atoms.net_wm_window_type_desktop)) return WindowType::desktop;
    if (contains(types, atoms.net_wm_window_type_dock)) return WindowType::dock;
    if (contains(types, atoms.net_wm_window_type_notification)) return WindowType::notification;
    return WindowType::normal;
}

std::optional<double> opacity_from(const std::optional<std::vector<std::uint32_t>>& value) {
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return static_cast<double>(value->front()) / 0xffffffffU;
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

// What each client says of itself, and whom the server says it belongs to.
void read_clients(X11Connection& connection, std::vector<Reading>& batch, const WindowAtoms& atoms,
                  const ClientPids& pids, bool composited) {
    struct Asked {
        ClientPids::OwnerRequest owner;
        PropertyRequest claimed_pid;
        PropertyRequest states;
        PropertyRequest types;
        PropertyRequest opacity;
        std::optional<PropertyRequest> frame_opacity;
        PropertyRequest wm_class;
        std::optional<ClientShapeRequest> shape;
    };
    const ArmedDeadline armed = connection.reply_deadline();
    std::vector<std::optional<Asked>> asked;
    for (const Reading& reading : batch) {
        if (reading.failed) {
            asked.emplace_back();
            continue;
        }
        const xcb_window_t client = reading.window.client;
        const xcb_window_t frame = reading.window.frame;
        asked.push_back(Asked{
            pids.ask_owner(client),
            ask_property(connection, client, atoms.net_wm_pid, XCB_ATOM_CARDINAL, kShortPropertyLongs),
            ask_property(connection, client, atoms.net_wm_state, XCB_ATOM_ATOM, kShortPropertyLongs),
            ask_property(connection, client, atoms.net_wm_window_type, XCB_ATOM_ATOM, kShortPropertyLongs),
            ask_property(connection, client, atoms.net_wm_window_opacity, XCB_ATOM_CARDINAL, kShortPropertyLongs),
            client != frame ? std::optional(ask_property(connection, frame, atoms.net_wm_window_opacity,
                                                         XCB_ATOM_CARDINAL, kShortPropertyLongs))
                            : std::nullopt,
            ask_property(connection, client, atoms.wm_class, XCB_GET_PROPERTY_TYPE_ANY, kClassLongs),
            composited ? std::optional(ask_client_shape(connection, client, atoms)) : std::nullopt,
        });
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!asked[i]) continue;
        const Asked& request = *asked[i];
        Reading& reading = batch[i];
        TopLevel& window = reading.window;
        const std::size_t errors_before = connection.error_count();
        // The server's word on the owner first; _NET_WM_PID, which the client
        // sets itself, only where the server cannot tell (remote clients).
        window.owner_pid = pids.owner_from(request.owner);
        const auto claimed = longs_of(connection, request.claimed_pid);
        if (!window.owner_pid && claimed && !claimed->empty()) {
            window.owner_pid = static_cast<std::int32_t>(claimed->front());
        }
        const auto states = longs_of(connection, request.states);
        window.hidden = contains(states, atoms.net_wm_state_hidden);
        window.above = contains(states, atoms.net_wm_state_above);
        window.type = type_from(longs_of(connection, request.types), atoms);
        window.opacity = opacity_from(longs_of(connection, request.opacity));
        if (request.frame_opacity) {
            const auto frame_opacity = opacity_from(longs_of(connection, *request.frame_opacity));
            if (!window.opacity) window.opacity = frame_opacity;
        }
        window.class_name = class_part(bytes_of(connection, request.wm_class));
        window.visible = visible_area(
            window.bounds, request.shape ? client_shape_from(connection, *request.shape) : std::nullopt);
        window.iconic = reading.wm_state && !reading.wm_state->empty() && reading.wm_state->front() == kIconicState;
        if (connection.error_count() != errors_before || connection.broken()) reading.failed = true;
    }
}

}  // namespace

std::vector<TopLevel> read_top_levels(X11Connection& connection, const WindowAtoms& atoms, const ClientPids& pids) {
    std::vector<TopLevel> windows;
    const bool composited = screen_is_composited(connection);
    const std::vector<xcb_window_t> frames = children_of(connection, connection.root());
    for (std::size_t first = 0; first < frames.size() && !connection.broken(); first += kBatchSize) {
        std::vector<Reading> batch;
        for (std::size_t i = first; i < std::min(frames.size(), first + kBatchSize); ++i) {
            Reading reading;
            reading.window.frame = frames[i];
            batch.push_back(std::move(reading));
        }
        read_frames(connection, batch, atoms);
        find_clients(connection, batch, atoms);
        read_clients(connection, batch, atoms, pids, composited);
        for (Reading& reading : batch) {
            if (!reading.failed) windows.push_back(std::move(reading.window));
        }
    }
    return windows;
}

}  // namespace tavro::host
