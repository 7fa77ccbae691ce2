// The screens: the active XRandR monitors, primary first, in the desktop space.
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/linux/x11/x11_monitors.h"

namespace tavro::platform::x11 {

std::vector<DesktopRect> screen_frames() {
    auto display = linux_backend::open_display();
    if (!display) {
        return {};
    }
    const std::vector<linux_backend::RootRect> monitors = linux_backend::monitors_primary_first(display.get());
    std::vector<DesktopRect> frames;
    for (const linux_backend::RootRect& monitor : monitors) {
        frames.push_back(linux_backend::to_desktop_space(monitor, monitors.front()));
    }
    return frames;
}

}  // namespace tavro::platform::x11
