#include "platform/linux/x11_connection_liveness.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

// The IO error flag lives in Xlib's internal header, which defines macros that
// clash with the standard library; include it last.
#include <X11/Xlibint.h>

namespace tavro::platform::linux_backend {

ConnectionState wait_for_input(Display* display, int timeout_ms) {
    pollfd watched{ConnectionNumber(display), POLLIN | POLLRDHUP, 0};
    const int ready = poll(&watched, 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? ConnectionState::quiet : ConnectionState::lost;
    if (ready == 0) return ConnectionState::quiet;
    if (watched.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) return ConnectionState::lost;
    // Readable with nothing to read is the peer's end of stream.
    char next;
    const ssize_t peeked = recv(watched.fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) return ConnectionState::lost;
    if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ConnectionState::lost;
    return ConnectionState::has_input;
}

void mark_connection_lost(Display* display) {
    // With this flag Xlib drops requests and fails replies at once instead of
    // raising the IO error again, so XCloseDisplay only frees memory.
    display->flags = display->flags | XlibDisplayIOError;
}

}  // namespace tavro::platform::linux_backend
