// Telling a dead X connection from a live one without letting Xlib find out.
#pragma once

#include <X11/Xlib.h>

namespace tavro::platform::linux_backend {

enum class ConnectionState { has_input, quiet, lost };

// Waits up to `timeout_ms` for input on the connection. Xlib's reaction to a
// broken connection is the process-wide IO error handler, which exits the
// process; this looks at the socket first, so that the caller can stop
// before Xlib reads from or writes to a connection the server has dropped.
ConnectionState wait_for_input(Display* display, int timeout_ms);

// Marks a lost connection so that closing it sends and waits for nothing;
// call it before the connection is closed.
void mark_connection_lost(Display* display);

}  // namespace tavro::platform::linux_backend
