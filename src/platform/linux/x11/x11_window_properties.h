// Reading window properties on the library's own connection.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace tavro::platform::linux_backend {

// The 32-bit items (CARDINAL, ATOM, WINDOW...) of a property of the given
// type, or none when the window lacks it or it has another type or format.
std::optional<std::vector<unsigned long>> read_longs(Display* display, ::Window window, Atom property, Atom type);

// The bytes of an 8-bit property of any type, or none.
std::optional<std::string> read_bytes(Display* display, ::Window window, Atom property);

// The atoms the window backends read, interned in one round trip.
struct WindowAtoms {
    Atom wm_state;
    Atom wm_class;
    Atom net_wm_pid;
    Atom net_wm_state;
    Atom net_wm_state_hidden;
    Atom net_wm_state_above;
    Atom net_wm_window_type;
    Atom net_wm_window_type_desktop;
    Atom net_wm_window_type_dock;
    Atom net_wm_window_type_notification;
    Atom net_wm_window_opacity;
    Atom gtk_frame_extents;
    Atom net_wm_opaque_region;
};
WindowAtoms intern_window_atoms(Display* display);

}  // namespace tavro::platform::linux_backend
