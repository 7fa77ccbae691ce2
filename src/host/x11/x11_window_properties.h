// Reading window properties on the library's own connection.
#pragma once

#include "host/x11/x11_connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/backend_namespace.h"

namespace tavro::host {

// The 32-bit items (CARDINAL, ATOM, WINDOW...) of a property of the given
// type, or none when the window lacks it or it has another type or format.
std::optional<std::vector<std::uint32_t>> read_longs(X11Connection& connection, xcb_window_t window,
                                                     xcb_atom_t property, xcb_atom_t type);

// The bytes of an 8-bit property of any type, or none.
std::optional<std::string> read_bytes(X11Connection& connection, xcb_window_t window, xcb_atom_t property);

// The atoms the window backends read, interned in one round trip.
struct WindowAtoms {
    xcb_atom_t wm_state;
    xcb_atom_t wm_class;
    xcb_atom_t net_wm_pid;
    xcb_atom_t net_wm_state;
    xcb_atom_t net_wm_state_hidden;
    xcb_atom_t net_wm_state_above;
    xcb_atom_t net_wm_window_type;
    xcb_atom_t net_wm_window_type_desktop;
    xcb_atom_t net_wm_window_type_dock;
    xcb_atom_t net_wm_window_type_notification;
    xcb_atom_t net_wm_window_opacity;
    xcb_atom_t gtk_frame_extents;
    xcb_atom_t net_wm_opaque_region;
};
WindowAtoms intern_window_atoms(X11Connection& connection);

}  // namespace tavro::host
