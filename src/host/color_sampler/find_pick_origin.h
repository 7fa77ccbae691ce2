// Tells whether a picked point lay on one of the host's own windows.
#pragma once

#include "host/platform/desktop_services.h"
#include "tavro_vision.h"

namespace tavro {

// PICK_HOST_WINDOW when the cursor position (desktop space, origin bottom-left
// of the primary screen) lies on a host window that no window of another
// process covers there, both as `desktop` holds them, else PICK_ELSEWHERE.
// Called by the delivery on the main thread; it asks the desktop nothing
// itself, so the main thread never waits for a display server here.
PickOrigin find_pick_origin(const platform::DesktopSnapshot& desktop, double cursor_x, double cursor_y);

}  // namespace tavro
