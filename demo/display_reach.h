// Whether the display a pick would use answers at all, so that a host can
// say so before it invites the user to pick.
#pragma once

#include <string>

#include "desktop_session.h"

namespace tavro::demo {

// Empty when the session's display accepts a connection; else why not, as
// "DISPLAY=:5 does not answer" (the X server) or "WAYLAND_DISPLAY=wayland-1
// does not answer" (the compositor's socket). A session of none is empty too.
std::string unreachable_display(DesktopSession session);

}  // namespace tavro::demo
