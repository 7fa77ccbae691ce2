// The host's windows: the top-levels whose client the X server says belongs
// to this process, topmost first, each read once when they are listed. A
// window whose seen part is not one rectangle (an opaque region, a frame
// around a shadowed client) comes as one Window per rectangle, all with its
// number: the search takes the first that holds the point, which is the
// test against the whole seen part.
#include "host/platform/desktop_services.h"
#include "host/x11/x11_client_pid.h"
#include "host/x11/x11_connection.h"
#include "host/x11/x11_desktop.h"
#include "host/x11/x11_monitors.h"
#include "host/x11/x11_top_levels.h"

#include <algorithm>
#include <exception>

namespace tavro::platform {

// A window's state as it was when application_windows() listed it.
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

// Each call opens a connection of its own and closes it before returning, so
// nothing X-related outlives the call or is shared between threads.
// Runs on the host's main thread during a delivery: a broken or late server
// and memory running out give no windows, never an exception.
std::vector<WindowRef> x11::application_windows() try {
    const auto connection = host::X11Connection::open();
    if (!connection) {
        return {};
    }
    const host::WindowAtoms atoms = host::intern_window_atoms(*connection);
    const std::int32_t own_pid = host::own_client_pid(*connection);
    const host::RootRect primary = host::monitors_primary_first(*connection).front();

    std::vector<host::TopLevel> top_levels = host::read_top_levels(*connection, atoms);
    // A list cut short by a broken connection is no list.
    if (connection->broken()) {
        return {};
    }
    std::reverse(top_levels.begin(), top_levels.end());
    std::vector<WindowRef> windows;
    for (const host::TopLevel& top_level : top_levels) {
        if (top_level.owner_pid != own_pid) {
            continue;
        }
        for (const host::RootRect& part : top_level.visible) {
            auto window = std::make_shared<Window>();
            window->visible = top_level.viewable;
            window->miniaturized = top_level.iconic || top_level.hidden;
            window->alpha = top_level.opacity.value_or(1.0);
            window->frame = host::to_desktop_space(part, primary);
            window->class_name = top_level.class_name;
            window->number = static_cast<std::uint32_t>(top_level.frame);
            windows.push_back(std::move(window));
        }
    }
    return windows;
} catch (const std::exception&) {
    return {};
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
