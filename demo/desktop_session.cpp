/*
 * Tells the session from two environment variables, an empty one counting as unset;
 * WAYLAND_DISPLAY is asked first because Wayland sessions commonly set DISPLAY too, for Xwayland.
 */
#include "desktop_session.h"

#include <cstdlib>

namespace tavro::demo {

namespace {

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

DesktopSession desktop_session() {
    if (is_set("WAYLAND_DISPLAY")) return DesktopSession::wayland;
    if (is_set("DISPLAY")) return DesktopSession::x11;
    return DesktopSession::none;
}

}  // namespace tavro::demo
