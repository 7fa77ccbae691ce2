// The cursor position: the pointer on the root, moved into the desktop space
// (origin at the bottom-left corner of the primary monitor, y up).
#include "host/x11/x11_connection.h"
#include "host/x11/x11_desktop.h"
#include "host/x11/x11_monitors.h"

#include <exception>

#include "host/backend_namespace.h"

namespace tavro::host::x11 {

DesktopPoint cursor_position() try {
    const auto connection = host::X11Connection::open();
    if (!connection) return {};
    const xcb_window_t root = connection->root();
    const auto pointer = connection->round_trip(
        [&](auto* c, auto** e) { return xcb_query_pointer_reply(c, xcb_query_pointer(c, root), e); });
    if (!pointer) return {};
    const host::RootRect primary = host::monitors_primary_first(*connection).front();
    // The centre of the pixel under the pointer, so that it lies inside the
    // same window frames in the y-up space as it does on the root.
    return {pointer->root_x - primary.x + 0.5, (primary.y + primary.height) - pointer->root_y - 0.5};
} catch (const std::exception&) {
    return {};
}

}  // namespace tavro::host::x11
