// The colour of one screen pixel, read off the root window.
#pragma once

#include "platform/desktop_services.h"

#include <X11/Xlib.h>

namespace tavro::platform::linux_backend {

// The pixel at (root_x, root_y) of the default screen as a colour in the
// space of the monitor's ICC profile (sRGB when it has none); null when the
// pixel cannot be read. X errors are caught on `display` alone.
ColorRef read_root_pixel_color(Display* display, int root_x, int root_y);

}  // namespace tavro::platform::linux_backend
