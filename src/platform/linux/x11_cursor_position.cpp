// The cursor position: the pointer on the root, moved into the desktop space
// (origin at the bottom-left corner of the primary monitor, y up).
#include "platform/desktop_services.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace tavro::platform {
namespace {

struct MonitorsFree {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

struct RootRect {
    int x = 0;
    int y = 0;
    int height = 0;
};

// The primary monitor, else the first one, else the whole screen.
RootRect primary_monitor(Display* display, ::Window root) {
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(XRRGetMonitors(display, root, True, &count));
    if (!monitors || count <= 0) return {0, 0, DisplayHeight(display, DefaultScreen(display))};
    const XRRMonitorInfo* chosen = &monitors.get()[0];
    for (int i = 0; i < count; ++i) {
        if (monitors.get()[i].primary) {
            chosen = &monitors.get()[i];
            break;
        }
    }
    return {chosen->x, chosen->y, chosen->height};
}

}  // namespace

DesktopPoint cursor_position() {
    auto display = linux_backend::open_display();
    if (!display) return {};
    const ::Window root = DefaultRootWindow(display.get());
    ::Window root_return = None;
    ::Window child = None;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int buttons = 0;
    XQueryPointer(display.get(), root, &root_return, &child, &root_x, &root_y, &window_x, &window_y, &buttons);
    const RootRect primary = primary_monitor(display.get(), root);
    return {static_cast<double>(root_x - primary.x), static_cast<double>(primary.y + primary.height - root_y)};
}

}  // namespace tavro::platform
