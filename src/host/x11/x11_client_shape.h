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

// A client's shape in a batch (see X11Connection::reply): its two
// properties, its geometry and its place on the root, asked at once.
struct ClientShapeRequest {
    PropertyRequest extents;
    PropertyRequest opaque_region;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t place;
};
ClientShapeRequest ask_client_shape(X11Connection& connection, xcb_window_t client, const WindowAtoms& atoms);

// None when the client sets neither _GTK_FRAME_EXTENTS nor
// _NET_WM_OPAQUE_REGION, or is gone.
std::optional<ClientShape> client_shape_from(X11Connection& connection, const ClientShapeRequest& request);

}  // namespace tavro::host
