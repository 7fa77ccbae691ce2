// Tells whether a picked point lay on one of the host's own windows.
#pragma once

#include "tavro_vision.h"

namespace tavro {

// PICK_HOST_WINDOW when the cursor position (desktop space, origin bottom-left
// of the primary screen) lies on a host window that no window of another
// process covers there, else PICK_ELSEWHERE. Main thread only.
PickOrigin find_pick_origin(double cursor_x, double cursor_y);

}  // namespace tavro
