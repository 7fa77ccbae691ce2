// The screens: the active RandR monitors, primary first, in the desktop space.
#include "host/x11/x11_connection.h"
#include "host/x11/x11_desktop.h"
#include "host/x11/x11_monitors.h"

#include <exception>

#include "host/backend_namespace.h"

namespace tavro::host::x11 {

std::vector<DesktopRect> screen_frames() try {
    const auto connection = host::X11Connection::open();
    if (!connection) return {};
    const std::vector<host::RootRect> monitors = host::monitors_primary_first(*connection);
    // Monitors made up from a broken connection's setup are not the screens.
    if (connection->broken()) return {};
    std::vector<DesktopRect> frames;
    for (const host::RootRect& monitor : monitors) {
        frames.push_back(host::to_desktop_space(monitor, monitors.front()));
    }
    return frames;
} catch (const std::exception&) {
    return {};
}

}  // namespace tavro::host::x11
