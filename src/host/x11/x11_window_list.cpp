// The window list: the top-levels in front of a window, topmost first, with
// bounds measured from the primary monitor's top-left corner. The bounds are
// what of a window is seen; a window seen as several rectangles comes as one
// record per rectangle, so that a cover test on any of them is the test on
// the whole, and a window of which nothing is seen comes as none.
#include "host/platform/window_list.h"
#include "host/x11/x11_client_pid.h"
#include "host/x11/x11_connection.h"
#include "host/x11/x11_desktop.h"
#include "host/x11/x11_monitors.h"
#include "host/x11/x11_top_levels.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// Layers: 0 for normal windows, positive for windows kept in front of them,
// most negative for the desktop itself, which lies behind everything.
constexpr std::int32_t kNormalLayer = 0;
constexpr std::int32_t kAboveLayer = 3;
constexpr std::int32_t kDockLayer = 20;
constexpr std::int32_t kNotificationLayer = 25;
constexpr std::int32_t kOverrideRedirectLayer = 101;  // menus, tooltips, drag icons
constexpr std::int32_t kDesktopLayer = std::numeric_limits<std::int32_t>::min() + 25;

std::int32_t layer_of(const host::TopLevel& window) {
    if (window.type == host::WindowType::desktop) return kDesktopLayer;
    if (window.override_redirect) return kOverrideRedirectLayer;
    if (window.type == host::WindowType::notification) return kNotificationLayer;
    if (window.type == host::WindowType::dock) return kDockLayer;
    if (window.above) return kAboveLayer;
    return kNormalLayer;
}

class X11WindowList : public WindowList {
public:
    explicit X11WindowList(std::vector<ListedWindow> windows) : windows_(std::move(windows)) {}
    const std::vector<ListedWindow>& windows() const override { return windows_; }

private:
    std::vector<ListedWindow> windows_;
};

}  // namespace

// Each call opens a connection of its own and closes it before returning.
// A broken or late server and memory running out give no list.
std::unique_ptr<WindowList> x11::copy_window_list(std::uint32_t options, std::uint32_t window_number) try {
    const auto connection = host::X11Connection::open();
    if (!connection) {
        return nullptr;
    }
    const host::WindowAtoms atoms = host::intern_window_atoms(*connection);
    const host::RootRect primary = host::monitors_primary_first(*connection).front();
    const std::vector<host::TopLevel> bottom_to_top = host::read_top_levels(*connection, atoms);
    if (connection->broken()) {
        return nullptr;
    }

    auto first = bottom_to_top.begin();
    const bool above_window_only = (options & kListOnScreenAboveWindow) != 0;
    if (above_window_only) {
        first = std::find_if(bottom_to_top.begin(), bottom_to_top.end(),
                             [&](const host::TopLevel& window) { return window.frame == window_number; });
        // A window that is gone has nothing in front of it.
        if (first != bottom_to_top.end()) {
            ++first;
        }
    }
    std::vector<ListedWindow> listed;
    for (auto it = bottom_to_top.end(); it != first;) {
        const host::TopLevel& window = *--it;
        if (above_window_only && !window.viewable) continue;
        if ((options & kListExcludeDesktopElements) && window.type == host::WindowType::desktop) continue;
        for (const host::RootRect& part : window.visible) {
            listed.push_back(ListedWindow{
                window.owner_pid,
                layer_of(window),
                window.opacity.value_or(1.0),
                ServerRect{static_cast<double>(part.x - primary.x), static_cast<double>(part.y - primary.y),
                           static_cast<double>(part.width), static_cast<double>(part.height)},
            });
        }
    }
    return std::make_unique<X11WindowList>(std::move(listed));
} catch (const std::exception&) {
    return nullptr;
}

std::int32_t x11::own_process_id() try {
    const auto connection = host::X11Connection::open();
    if (!connection) {
        return static_cast<std::int32_t>(getpid());
    }
    return host::own_client_pid(*connection);
} catch (const std::exception&) {
    return static_cast<std::int32_t>(getpid());
}

}  // namespace tavro::host
