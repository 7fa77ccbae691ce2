// What kind of X server $DISPLAY names: a plain one, or Xwayland, whose
// windows sit among a Wayland compositor's surfaces that no X grab reaches.
#pragma once

namespace tavro::platform::linux_backend {

enum class XServerKind { unreachable, plain, xwayland };

// Synchronous, over XCB: a broken connection is reported, never raised
// through Xlib's process-wide handlers. A server that hangs hangs the call;
// the choice runs it under a deadline. XCB writes with plain writev, so a
// server gone mid-request raises SIGPIPE: call it on a thread that holds
// SIGPIPE off.
XServerKind probe_x_server();

}  // namespace tavro::platform::linux_backend
