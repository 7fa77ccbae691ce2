// The cursor position: the pointer on the root, moved into the desktop space
// (origin at the bottom-left corner of the primary monitor, y up).
#include <X11/Xlib.h>

#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/linux/x11/x11_monitors.h"

namespace tavro::platform::x11 {

DesktopPoint cursor_position() {
    auto display = linux_backend::open_display();
    if (!display) return {};
    ::Window root_return = None;
    ::Window child = None;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root_return, &child, &root_x, &root_y,
                       &window_x, &window_y, &buttons)) {
        return {};
    }
    const auto monitors = linux_backend::monitors_primary_first(display.get());
    const linux_backend::RootRect primary = monitors.empty() ? linux_backend::RootRect{} : monitors.front();
    // The centre of the pixel under the pointer, so that it lies inside the
    // same window frames in the y-up space as it does on the root.
    return {root_x - primary.x + 0.5, (primary.y + primary.height) - root_y - 0.5};
}

}  // namespace tavro::platform::x11
