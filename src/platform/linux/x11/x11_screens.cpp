// The screens: the active RandR monitors, primary first, in the desktop space.
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/linux/x11/x11_monitors.h"

#include <exception>

namespace tavro::platform::x11 {

std::vector<DesktopRect> screen_frames() try {
    const auto connection = linux_backend::X11Connection::open();
    if (!connection) return {};
    const std::vector<linux_backend::RootRect> monitors = linux_backend::monitors_primary_first(*connection);
    // Monitors made up from a broken connection's setup are not the screens.
    if (connection->broken()) return {};
    std::vector<DesktopRect> frames;
    for (const linux_backend::RootRect& monitor : monitors) {
        frames.push_back(linux_backend::to_desktop_space(monitor, monitors.front()));
    }
    return frames;
} catch (const std::exception&) {
    return {};
}

}  // namespace tavro::platform::x11
