// The library's own X connections, and X errors caught on them alone.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <memory>

namespace tavro::platform::linux_backend {

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A new connection to the X server named by $DISPLAY, or null when there is
// none. X errors on it are caught and counted instead of reaching the
// process-wide Xlib handler, which belongs to the host's toolkit. While it is
// open, SIGPIPE is held off the opening thread (see SigpipeShield), so it is
// closed on the thread that opened it.
DisplayPtr open_display();

// Counts the X errors raised on `display` while the scope lives. error_seen()
// syncs first, so that errors of requests already made are counted.
class X11ErrorScope {
public:
    explicit X11ErrorScope(Display* display);
    ~X11ErrorScope();
    X11ErrorScope(const X11ErrorScope&) = delete;
    X11ErrorScope& operator=(const X11ErrorScope&) = delete;

    bool error_seen();
    // The number of errors caught so far; syncs first as well.
    std::size_t error_count();

private:
    Display* display_;
    unsigned long first_serial_;
};

}  // namespace tavro::platform::linux_backend
