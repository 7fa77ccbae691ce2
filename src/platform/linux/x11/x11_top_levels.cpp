/*
 * Builds a snapshot of the root window's children, in the bottom-to-top order the server lists
 * them. For each child, called the frame, it reads the geometry, searches the subtree for the
 * client window, and then takes the pid, states, type, opacity and class from that client. These
 * are separate requests while other programs keep running, so a window may vanish halfway; such a
 * frame is left out and the rest are still returned. The caller passes in the atoms, and nothing
 * is kept between calls.
 */
#include "platform/linux/x11/x11_top_levels.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "platform/linux/x11/visible_area.h"
#include "platform/linux/x11/x11_client_pid.h"
#include "platform/linux/x11/x11_client_shape.h"
#include "platform/linux/x11/x11_connection.h"

namespace tavro::platform::linux_backend {
namespace {

// First item of WM_STATE for an iconified window, as ICCCM defines it.
constexpr unsigned long kIconicState = 3;

struct ChildrenFree {
    void operator()(::Window* children) const { XFree(children); }
};

// The children of `window`, bottom to top; empty when it is gone.
std::vector<::Window> children_of(Display* display, ::Window window) {
    ::Window root = None;
    ::Window parent = None;
    ::Window* raw_children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &raw_children, &count)) {
        return {};
    }
    std::unique_ptr<::Window, ChildrenFree> children(raw_children);
    // Xlib hands back a null list for a window without children, so the count is used only with a
    // list.
    return std::vector<::Window>(children.get(), children.get() + (children ? count : 0));
}

bool has_wm_state(Display* display, ::Window window, const WindowAtoms& atoms) {
    return read_longs(display, window, atoms.wm_state, atoms.wm_state).has_value();
}

// A window manager marks the clients it manages with WM_STATE; the client is
// the frame itself or its nearest such descendant. Without one, the frame is
// the client.
::Window find_client(Display* display, ::Window frame, const WindowAtoms& atoms) {
    // Breadth first, so a shallower match wins over a deeper one. A frame with no WM_STATE
    // anywhere costs two requests for each window in its subtree.
    std::deque<::Window> pending{frame};
    while (!pending.empty()) {
        const ::Window window = pending.front();
        pending.pop_front();
        if (has_wm_state(display, window, atoms)) {
            return window;
        }
        for (::Window child : children_of(display, window)) {
            pending.push_back(child);
        }
    }
    return frame;
}

bool contains(const std::optional<std::vector<unsigned long>>& atoms, Atom wanted) {
    return atoms && std::find(atoms->begin(), atoms->end(), wanted) != atoms->end();
}

WindowType window_type(Display* display, ::Window client, const WindowAtoms& atoms) {
    const auto types = read_longs(display, client, atoms.net_wm_window_type, XA_ATOM);
    // The order of the tests decides, not the order inside the property: a window listing both
    // dock and desktop is a desktop. Missing or unknown types count as normal.
    if (contains(types, atoms.net_wm_window_type_desktop)) return WindowType::desktop;
    if (contains(types, atoms.net_wm_window_type_dock)) return WindowType::dock;
    if (contains(types, atoms.net_wm_window_type_notification)) return WindowType::notification;
    return WindowType::normal;
}

std::optional<double> opacity(Display* display, ::Window window, const WindowAtoms& atoms) {
    const auto value = read_longs(display, window, atoms.net_wm_window_opacity, XA_CARDINAL);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    // Only the low 32 bits count, since Xlib may sign-extend items into a 64-bit long. 0xffffffff
    // gives 1.0 and 0x80000000 about 0.5.
    return static_cast<double>(value->front() & 0xffffffffUL) / 0xffffffffUL;
}

// The server's word on the owner first; _NET_WM_PID, which the client sets
// itself, only where the server cannot tell (remote clients).
std::optional<std::int32_t> owner_pid(Display* display, ::Window client, const WindowAtoms& atoms) {
    if (auto pid = server_verified_pid(display, client)) {
        return pid;
    }
    const auto claimed = read_longs(display, client, atoms.net_wm_pid, XA_CARDINAL);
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
    // "main\0Editor\0" yields "Editor"; a value with no NUL has no class part and yields an empty
    // string, while a missing final NUL is accepted.
    const std::size_t end_of_instance = wm_class->find('\0');
    if (end_of_instance == std::string::npos) {
        return {};
    }
    const std::string rest = wm_class->substr(end_of_instance + 1);
    return rest.substr(0, rest.find('\0'));
}

std::optional<TopLevel> read_top_level(Display* display, ::Window frame, const WindowAtoms& atoms,
                                       bool composited) {
    // Opened before the first request and asked last, so an error seen in between discards the
    // frame instead of returning a record with some fields unread.
    X11ErrorScope errors(display);
    TopLevel window;
    window.frame = frame;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, frame, &attributes)) {
        return std::nullopt;
    }
    window.viewable = attributes.map_state == IsViewable;
    window.override_redirect = attributes.override_redirect;
    // Xlib reports the size without the border but the position of the border's outer corner, so
    // only the size grows: width 100 with border 2 becomes 104.
    window.bounds = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                     attributes.height + 2 * attributes.border_width};

    window.client = find_client(display, frame, atoms);
    window.visible = visible_area(
        window.bounds, composited ? read_client_shape(display, window.client, atoms) : std::nullopt);
    window.owner_pid = owner_pid(display, window.client, atoms);
    const auto wm_state = read_longs(display, window.client, atoms.wm_state, atoms.wm_state);
    window.iconic = wm_state && !wm_state->empty() && wm_state->front() == kIconicState;
    const auto states = read_longs(display, window.client, atoms.net_wm_state, XA_ATOM);
    window.hidden = contains(states, atoms.net_wm_state_hidden);
    window.above = contains(states, atoms.net_wm_state_above);
    window.type = window_type(display, window.client, atoms);
    window.opacity = opacity(display, window.client, atoms);
    // Opacity may sit on the frame instead; the client's own value wins when both have one.
    if (!window.opacity && window.client != frame) {
        window.opacity = opacity(display, frame, atoms);
    }
    window.class_name = class_part(read_bytes(display, window.client, atoms.wm_class));
    if (errors.error_seen()) {
        return std::nullopt;
    }
    return window;
}

}  // namespace

std::vector<TopLevel> read_top_levels(Display* display, const WindowAtoms& atoms) {
    std::vector<TopLevel> windows;
    const bool composited = screen_is_composited(display);
    for (::Window frame : children_of(display, DefaultRootWindow(display))) {
        if (auto window = read_top_level(display, frame, atoms, composited)) {
            windows.push_back(std::move(*window));
        }
    }
    return windows;
}

}  // namespace tavro::platform::linux_backend
