// The cursor position: the pointer on the root, moved into the desktop space
// (origin at the bottom-left corner of the primary monitor, y up).
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/linux/x11/x11_monitors.h"

#include <exception>

namespace tavro::platform::x11 {

DesktopPoint cursor_position() try {
    const auto connection = linux_backend::X11Connection::open();
    if (!connection) return {};
    const xcb_window_t root = connection->root();
    const auto pointer = connection->round_trip(
        [&](auto* c, auto** e) { return xcb_query_pointer_reply(c, xcb_query_pointer(c, root), e); });
    if (!pointer) return {};
    const linux_backend::RootRect primary = linux_backend::monitors_primary_first(*connection).front();
    // The centre of the pixel under the pointer, so that it lies inside the
    // same window frames in the y-up space as it does on the root.
    return {pointer->root_x - primary.x + 0.5, (primary.y + primary.height) - pointer->root_y - 0.5};
} catch (const std::exception&) {
    return {};
}

}  // namespace tavro::platform::x11
