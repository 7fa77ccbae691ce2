#include "platform/linux/x11/x11_display_profile.h"

#include "platform/linux/x11/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>

namespace tavro::platform::linux_backend {
namespace {

struct MonitorsFree {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
struct XFreeData {
    void operator()(unsigned char* data) const { XFree(data); }
};
using PropertyData = std::unique_ptr<unsigned char, XFreeData>;

int monitor_index_at(Display* display, ::Window root, int x, int y) {
    int count = 0;
    const std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(XRRGetMonitors(display, root, True, &count));
    if (!monitors) return 0;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
        if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return i;
    }
    return 0;
}

// 64 KiB per request keeps each reply small; offsets count 32-bit units.
constexpr long kChunkUnits = 16384;

}  // namespace

std::optional<std::vector<unsigned char>> read_display_profile(Display* display, int root_x, int root_y) {
    const ::Window root = DefaultRootWindow(display);
    X11ErrorScope errors(display);
    const int index = monitor_index_at(display, root, root_x, root_y);
    const std::string name = index == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(index);
    const Atom property = XInternAtom(display, name.c_str(), True);
    if (property == None) return std::nullopt;

    std::vector<unsigned char> bytes;
    for (long offset = 0;;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* raw = nullptr;
        const int status = XGetWindowProperty(display, root, property, offset, kChunkUnits, False, XA_CARDINAL,
                                              &type, &format, &count, &remaining, &raw);
        const PropertyData data(raw);
        if (status != Success || type != XA_CARDINAL || format != 8) return std::nullopt;
        bytes.insert(bytes.end(), data.get(), data.get() + count);
        if (remaining == 0) break;
        offset += static_cast<long>(count / 4);
    }
    if (errors.error_seen()) return std::nullopt;
    return bytes;
}

}  // namespace tavro::platform::linux_backend
