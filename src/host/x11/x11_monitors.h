// The monitors, and the desktop space they anchor: origin at the bottom-left
// corner of the primary monitor, y growing upward.
#pragma once

#include <vector>

#include "host/platform/desktop_services.h"
#include "host/x11/x11_connection.h"

#include "host/backend_namespace.h"

namespace tavro::host {

// A rectangle in root coordinates: origin top-left of the root, y down.
struct RootRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Monitor {
    RootRect rect;
    bool primary = false;
};

// The active RandR monitors in the server's order; empty when RandR reports
// none or cannot be asked.
std::vector<Monitor> randr_monitors(X11Connection& connection);

// The active RandR monitors, the primary one first; the whole X screen when
// RandR reports none.
std::vector<RootRect> monitors_primary_first(X11Connection& connection);

// `rect` in the desktop space anchored at `primary`.
DesktopRect to_desktop_space(const RootRect& rect, const RootRect& primary);

}  // namespace tavro::host
