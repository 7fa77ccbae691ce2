/*
 * Tests a display by opening a connection and closing it at once, without creating a window or
 * sending a request of its own. The session picks the probe: an X11 connection through xcb, or a
 * plain connect to the compositor's Unix socket.
 */
#include "display_reach.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tavro::demo {

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool x_server_answers() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through an error state, not a null pointer, and even a failed
    // connection has to be disconnected to free it.
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// The compositor's socket: WAYLAND_DISPLAY as a path, or a name in XDG_RUNTIME_DIR.
bool compositor_answers() {
    std::string path = env("WAYLAND_DISPLAY");
    // "wayland-1" with XDG_RUNTIME_DIR=/run/user/1000 becomes /run/user/1000/wayland-1.
    if (path.front() != '/') path = env("XDG_RUNTIME_DIR") + "/" + path;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, as the copy below needs one more byte for the terminating null.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

}  // namespace

std::string unreachable_display(DesktopSession session) {
    switch (session) {
        case DesktopSession::x11:
            return x_server_answers() ? "" : "DISPLAY=" + env("DISPLAY") + " does not answer";
        case DesktopSession::wayland:
            return compositor_answers() ? "" : "WAYLAND_DISPLAY=" + env("WAYLAND_DISPLAY") + " does not answer";
        case DesktopSession::none: break;
    }
    return "";
}

}  // namespace tavro::demo
