#include "platform/linux/x11/x11_client_pid.h"

#include <X11/extensions/XRes.h>
#include <unistd.h>

namespace tavro::platform::linux_backend {

namespace {

// Checked first: Xlib's X-Resource calls print a complaint on a server
// without the extension. Client ids need version 1.2.
bool has_client_ids(Display* display) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XResQueryExtension(display, &event_base, &error_base) && XResQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 2));
}

}  // namespace

std::optional<std::int32_t> server_verified_pid(Display* display, XID resource) {
    if (!has_client_ids(display)) {
        return std::nullopt;
    }
    XResClientIdSpec wanted{resource, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &wanted, &count, &values) != Success) {
        return std::nullopt;
    }
    std::optional<std::int32_t> pid;
    for (long i = 0; i < count; ++i) {
        const pid_t value = XResGetClientPid(&values[i]);
        if (value >= 0) {
            pid = static_cast<std::int32_t>(value);
        }
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

std::int32_t own_client_pid(Display* display) {
    // An id from our own range names our client; allocating it sends nothing.
    const XID own_resource = XAllocID(display);
    return server_verified_pid(display, own_resource).value_or(static_cast<std::int32_t>(getpid()));
}

}  // namespace tavro::platform::linux_backend
