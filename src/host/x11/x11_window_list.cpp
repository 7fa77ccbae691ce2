// The window list at the capture: the top-levels in front of a window,
// topmost first, with bounds measured from the primary monitor's top-left
// corner. The bounds are what of a window is seen; a window seen as several
// rectangles comes as one record per rectangle, so that a cover test on any
// of them is the test on the whole, and a window of which nothing is seen
// comes as none.
#include "host/platform/window_list.h"
#include "host/x11/x11_desktop_snapshot.h"

#include <algorithm>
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

std::int32_t layer_of(const TopLevel& window) {
    if (window.type == WindowType::desktop) return kDesktopLayer;
    if (window.override_redirect) return kOverrideRedirectLayer;
    if (window.type == WindowType::notification) return kNotificationLayer;
    if (window.type == WindowType::dock) return kDockLayer;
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

std::unique_ptr<WindowList> X11DesktopSnapshot::copy_window_list(std::uint32_t options,
                                                                 std::uint32_t window_number) const {
    if (!read_) {
        return nullptr;
    }
    const RootRect& primary = monitors_.front();
    const std::vector<TopLevel>& bottom_to_top = bottom_to_top_;

    auto first = bottom_to_top.begin();
    const bool above_window_only = (options & kListOnScreenAboveWindow) != 0;
    if (above_window_only) {
        first = std::find_if(bottom_to_top.begin(), bottom_to_top.end(),
                             [&](const TopLevel& window) { return window.frame == window_number; });
        // A window that is gone has nothing in front of it.
        if (first != bottom_to_top.end()) {
            ++first;
        }
    }
    std::vector<ListedWindow> listed;
    for (auto it = bottom_to_top.end(); it != first;) {
        const TopLevel& window = *--it;
        if (above_window_only && !window.viewable) continue;
        if ((options & kListExcludeDesktopElements) && window.type == WindowType::desktop) continue;
        for (const RootRect& part : window.visible) {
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
}

}  // namespace tavro::host
