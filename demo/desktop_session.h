// The desktop session a pick will meet, as a host sees it from its
// environment: it decides the words around a pick, never the pick itself,
// which the library chooses on its own. An Xwayland server named by DISPLAY
// alone, without WAYLAND_DISPLAY, reads as X11 here, though the library
// then shows the portal's picker.
#pragma once

namespace tavro::demo {

enum class DesktopSession {
    none,     // neither WAYLAND_DISPLAY nor DISPLAY: the library has no desktop to offer a picker on
    x11,      // DISPLAY alone: the library's own crosshair picker, with positions
    wayland,  // WAYLAND_DISPLAY: the desktop's own picker through the portal, without positions
};

DesktopSession desktop_session();

}  // namespace tavro::demo
