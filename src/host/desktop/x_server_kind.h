// What kind of X server $DISPLAY names: a plain one, or Xwayland, whose
// windows sit among a Wayland compositor's surfaces that no X grab reaches.
#pragma once

#include "host/backend_namespace.h"

namespace tavro::host {

enum class XServerKind { unreachable, plain, xwayland };

// Synchronous, over one of the library's X connections (X11Connection): a
// broken connection is reported, never raised through Xlib's process-wide
// handlers, SIGPIPE is held off while it is open, and a server that hangs
// is given up at the connection's deadlines; the choice runs the call under
// a deadline of its own as well.
XServerKind probe_x_server();

}  // namespace tavro::host
