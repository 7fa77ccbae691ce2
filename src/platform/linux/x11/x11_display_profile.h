// The ICC profile of the monitor under a point, as X colour management
// publishes it on the root window.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace tavro::platform::linux_backend {

// The profile bytes of the monitor containing (root_x, root_y): root
// property _ICC_PROFILE_n for the n-th monitor of XRRGetMonitors' list,
// _ICC_PROFILE for the first one and for a point on no monitor. None when the
// property is absent or is not CARDINAL data of format 8.
std::optional<std::vector<unsigned char>> read_display_profile(Display* display, int root_x, int root_y);

}  // namespace tavro::platform::linux_backend
