// The host's windows at the capture: the top-levels whose client the X
// server said belongs to this process, topmost first. A window whose seen
// part is not one rectangle (an opaque region, a frame around a shadowed
// client) comes as one Window per rectangle, all with its number: the search
// takes the first that holds the point, which is the test against the whole
// seen part.
#include "host/platform/desktop_services.h"
#include "host/x11/x11_desktop_snapshot.h"

namespace tavro::platform {

// A window's state as it was when the desktop was captured.
class Window {
public:
    bool visible = false;
    bool miniaturized = false;
    double alpha = 1.0;
    DesktopRect frame;
    std::string class_name;
    std::uint32_t number = 0;
};

}  // namespace tavro::platform

#include "host/backend_namespace.h"

namespace tavro::host {

std::vector<WindowRef> X11DesktopSnapshot::application_windows() const {
    std::vector<WindowRef> windows;
    if (!read_) return windows;
    const RootRect& primary = monitors_.front();
    for (auto top_level = bottom_to_top_.rbegin(); top_level != bottom_to_top_.rend(); ++top_level) {
        if (top_level->owner_pid != own_pid_) {
            continue;
        }
        for (const RootRect& part : top_level->visible) {
            auto window = std::make_shared<Window>();
            window->visible = top_level->viewable;
            window->miniaturized = top_level->iconic || top_level->hidden;
            window->alpha = top_level->opacity.value_or(1.0);
            window->frame = to_desktop_space(part, primary);
            window->class_name = top_level->class_name;
            window->number = static_cast<std::uint32_t>(top_level->frame);
            windows.push_back(std::move(window));
        }
    }
    return windows;
}

}  // namespace tavro::host

namespace tavro::platform {

bool window_is_visible(const Window& window) {
    return window.visible;
}

bool window_is_miniaturized(const Window& window) {
    return window.miniaturized;
}

double window_alpha(const Window& window) {
    return window.alpha;
}

DesktopRect window_frame(const Window& window) {
    return window.frame;
}

std::string window_class_name(const Window& window) {
    return window.class_name;
}

std::uint32_t window_number(const Window& window) {
    return window.number;
}

}  // namespace tavro::platform
