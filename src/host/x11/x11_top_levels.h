// The top-level windows as the user sees them: under a window manager a
// client and the frame around it are one window, with the frame's place and
// the client's properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/x11/x11_monitors.h"
#include "host/x11/x11_window_properties.h"

#include "host/backend_namespace.h"

namespace tavro::host {

enum class WindowType { normal, desktop, dock, notification };

struct TopLevel {
    xcb_window_t frame = XCB_WINDOW_NONE;   // the root's child: the frame under a window manager
    xcb_window_t client = XCB_WINDOW_NONE;  // the application's window inside it (the frame itself without one)
    bool viewable = false;
    bool override_redirect = false;
    RootRect bounds;  // the frame's outer rectangle, border included
    // What of it is seen: the bounds, but under a compositor for a client that
    // declares a shadow margin or an opaque region (see visible_area.h);
    // empty when nothing is.
    std::vector<RootRect> visible;
    std::optional<std::int32_t> owner_pid;
    bool iconic = false;  // WM_STATE IconicState
    bool hidden = false;  // _NET_WM_STATE_HIDDEN
    bool above = false;   // _NET_WM_STATE_ABOVE
    WindowType type = WindowType::normal;
    std::optional<double> opacity;  // _NET_WM_WINDOW_OPACITY as 0..1
    std::string class_name;
};

// The root's children, bottom to top. Windows that vanish while they are read
// are left out, and so is the rest once the connection breaks.
std::vector<TopLevel> read_top_levels(X11Connection& connection, const WindowAtoms& atoms);

}  // namespace tavro::host
