#include "find_pick_origin.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/platform/desktop_services.h"
#include "host/platform/window_list.h"

namespace tavro {
namespace {

// A point on a frame's left or bottom edge is inside it, one on its right or
// top edge is not: x in [minX, maxX), y in [minY, maxY), the rule of the
// desktop's point-in-frame test for frames with y growing upward. A frame of
// negative size contains nothing.
bool frame_contains(const platform::DesktopRect& frame, double x, double y) {
    return x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height;
}

// The window server's containment test: the same half-open rule on the
// rectangle normalized to a non-negative size.
bool bounds_contain(const platform::ServerRect& bounds, double x, double y) {
    const double min_x = std::min(bounds.x, bounds.x + bounds.width);
    const double min_y = std::min(bounds.y, bounds.y + bounds.height);
    const double max_x = std::max(bounds.x, bounds.x + bounds.width);
    const double max_y = std::max(bounds.y, bounds.y + bounds.height);
    return x >= min_x && x < max_x && y >= min_y && y < max_y;
}

bool is_host_window_at(const platform::Window& window, double x, double y) {
    return platform::window_is_visible(window) && !platform::window_is_miniaturized(window) &&
           platform::window_alpha(window) > 0 && frame_contains(platform::window_frame(window), x, y) &&
           platform::window_class_name(window).find("ColorSampler") == std::string::npos;
}

// The frontmost of the application's windows under the point, or null.
platform::WindowRef find_host_window(double x, double y) {
    for (const platform::WindowRef& window : platform::application_windows()) {
        if (is_host_window_at(*window, x, y)) {
            return window;
        }
    }
    return nullptr;
}

bool covers(const platform::ListedWindow& listed, std::int32_t own_pid, double x, double y) {
    if (listed.owner_pid.value_or(0) == own_pid || listed.layer.value_or(0) != 0 ||
        listed.alpha.value_or(0) <= 0 || !listed.bounds) {
        return false;
    }
    return bounds_contain(*listed.bounds, x, y);
}

}  // namespace

PickOrigin find_pick_origin(double cursor_x, double cursor_y) {
    platform::WindowRef host_window = find_host_window(cursor_x, cursor_y);
    if (!host_window) {
        return PICK_ELSEWHERE;
    }

    const std::vector<platform::DesktopRect> screens = platform::screen_frames();
    const double primary_height = screens.empty() ? 0 : screens.front().height;

    std::unique_ptr<platform::WindowList> in_front = platform::copy_window_list(
        platform::kListOnScreenAboveWindow | platform::kListExcludeDesktopElements,
        platform::window_number(*host_window));
    // A pick whose cover cannot be tested counts as a pick on the host window.
    PickOrigin origin = PICK_HOST_WINDOW;
    if (in_front) {
        const std::int32_t own_pid = platform::own_process_id();
        const double scan_x = cursor_x;
        const double scan_y = primary_height - cursor_y;
        const std::vector<platform::ListedWindow>& listed = in_front->windows();
        if (std::any_of(listed.begin(), listed.end(),
                        [&](const platform::ListedWindow& window) { return covers(window, own_pid, scan_x, scan_y); })) {
            origin = PICK_ELSEWHERE;
        }
    }
    in_front.reset();
    host_window.reset();
    return origin;
}

}  // namespace tavro
