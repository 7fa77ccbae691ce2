// The words the demo hosts show around a pick: while it is open and when it
// ends. Only X11's picker reports where a pick lay; the desktop's picker on
// Wayland gives a colour alone.
#pragma once

#include <cstdint>
#include <string>

#include "desktop_session.h"

namespace tavro::demo {

// What the user is to do while the pick is open.
const char* pick_prompt(DesktopSession session);

// What the callback's status and colour-space name mean; `host_window` names
// the host's windows as the user sees them ("this viewer's own window").
std::string pick_outcome(int32_t status, const char* space, DesktopSession session, const std::string& host_window);

}  // namespace tavro::demo
