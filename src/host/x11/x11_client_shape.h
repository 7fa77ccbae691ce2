// Reads what a client window declares about its seen part: the two
// properties, and, where it sets one, its place on the root and its depth.
#pragma once

#include <optional>

#include "host/x11/visible_area.h"
#include "host/x11/x11_connection.h"
#include "host/x11/x11_window_properties.h"

#include "host/backend_namespace.h"

namespace tavro::host {

// Whether a compositing manager runs on the connection's screen. Without
// one, the server shows every pixel of a window, transparent ones included,
// so the whole X window is seen whatever it declares.
bool screen_is_composited(X11Connection& connection);

// None when the client sets neither _GTK_FRAME_EXTENTS nor
// _NET_WM_OPAQUE_REGION, or is gone.
std::optional<ClientShape> read_client_shape(X11Connection& connection, xcb_window_t client,
                                             const WindowAtoms& atoms);

}  // namespace tavro::host
