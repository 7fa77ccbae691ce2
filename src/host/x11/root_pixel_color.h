// The colour of one screen pixel, read off the root window.
#pragma once

#include "host/platform/desktop_services.h"
#include "host/x11/x11_connection.h"

#include "host/backend_namespace.h"

namespace tavro::host {

// The pixel at (root_x, root_y) of the connection's screen as a colour in the
// space of the monitor's ICC profile (sRGB when it has none; a colour that
// reads as unreadable when the profile is broken); null when the pixel
// cannot be read.
ColorRef read_root_pixel_color(X11Connection& connection, int root_x, int root_y);

}  // namespace tavro::host
