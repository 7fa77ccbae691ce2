// The monitors, and the desktop space they anchor: origin at the bottom-left
// corner of the primary monitor, y growing upward.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/desktop_services.h"

namespace tavro::platform::linux_backend {

// A rectangle in root coordinates: origin top-left of the root, y down.
struct RootRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The active XRandR monitors, the primary one first; the whole X screen when
// XRandR reports none.
std::vector<RootRect> monitors_primary_first(Display* display);

// `rect` in the desktop space anchored at `primary`.
DesktopRect to_desktop_space(const RootRect& rect, const RootRect& primary);

}  // namespace tavro::platform::linux_backend
