// The socket to an X server, connected by the library itself rather than by
// XCB, so that the descriptor follows the library's rule (above 2, closed on
// exec) and connecting has a deadline.
#pragma once

#include "protocol/descriptors.h"
#include "host/x11/x11_authority.h"
#include "host/x11/x11_display_address.h"

#include <chrono>
#include <optional>

#include "host/backend_namespace.h"

namespace tavro::host {

struct DisplaySocket {
    protocol::OwnedFd socket;  // connected, non-blocking
    std::optional<AuthorityCookie> cookie;
};

// A socket connected to the server at `address` by `deadline`, with the
// cookie for it; none when the server cannot be reached by then. The local
// server is tried on its abstract socket, then on /tmp/.X11-unix/X<n>.
std::optional<DisplaySocket> connect_display_socket(const DisplayAddress& address,
                                                     std::chrono::steady_clock::time_point deadline);

}  // namespace tavro::host
