/*
 * Lists the active monitors as root rectangles with the anchor at the front and converts such
 * rectangles into the desktop space; the list is never empty, so a caller may use front()
 * unchecked.
 */
#include "platform/linux/x11/x11_monitors.h"

#include <X11/extensions/Xrandr.h>

#include <memory>

namespace tavro::platform::linux_backend {
namespace {

struct MonitorsFree {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

}  // namespace

std::vector<RootRect> monitors_primary_first(Display* display) {
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    std::vector<RootRect> rects;
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors.get()[i];
        const RootRect rect{monitor.x, monitor.y, monitor.width, monitor.height};
        if (monitor.primary) {
            rects.insert(rects.begin(), rect);
        } else {
            rects.push_back(rect);
        }
    }
    if (rects.empty()) {
        const int screen = DefaultScreen(display);
        rects.push_back({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
    }
    return rects;
}

DesktopRect to_desktop_space(const RootRect& rect, const RootRect& primary) {
    // Bottom edges are subtracted because y is flipped and a rectangle's origin becomes its lower
    // corner: with the primary at y 0 and 1080 high, a monitor at y 200 and 800 high gets 1080 -
    // 1000 = 80.
    return DesktopRect{static_cast<double>(rect.x - primary.x),
                       static_cast<double>((primary.y + primary.height) - (rect.y + rect.height)),
                       static_cast<double>(rect.width), static_cast<double>(rect.height)};
}

}  // namespace tavro::platform::linux_backend
