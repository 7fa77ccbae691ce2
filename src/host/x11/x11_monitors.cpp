/*
 * Reads the monitors from RandR, orders them and flips root rectangles into the y-up desktop
 * space. Callers anchor that space at the front of the ordered list, so the list is never empty.
 */
#include "host/x11/x11_monitors.h"

#include <xcb/randr.h>

#include "host/backend_namespace.h"

namespace tavro::host {

std::vector<Monitor> randr_monitors(X11Connection& connection) {
    if (!connection.has_extension(xcb_randr_id)) return {};
    const xcb_window_t root = connection.root();
    const auto reply = connection.round_trip(
        [&](auto* c, auto** e) { return xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), e); });
    std::vector<Monitor> monitors;
    if (!reply) return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& info = *it.data;
        monitors.push_back({{info.x, info.y, info.width, info.height}, info.primary != 0});
    }
    return monitors;
}

std::vector<RootRect> monitors_primary_first(X11Connection& connection) {
    std::vector<RootRect> rects;
    for (const Monitor& monitor : randr_monitors(connection)) {
        if (monitor.primary) {
            // With no monitor marked primary, the server's first one stays in front and becomes
            // the anchor.
            rects.insert(rects.begin(), monitor.rect);
        } else {
            rects.push_back(monitor.rect);
        }
    }
    // Also reached when the extension is missing or the request failed.
    if (rects.empty()) {
        const xcb_screen_t& screen = connection.screen();
        rects.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels});
    }
    return rects;
}

// Measures from the rectangle's bottom edge: with a 1920x1080 primary at (0, 0), a 300x400 rect at
// (100, 200) gets y = 1080 - 600 = 480.
DesktopRect to_desktop_space(const RootRect& rect, const RootRect& primary) {
    return DesktopRect{static_cast<double>(rect.x - primary.x),
                       static_cast<double>((primary.y + primary.height) - (rect.y + rect.height)),
                       static_cast<double>(rect.width), static_cast<double>(rect.height)};
}

}  // namespace tavro::host
