// Process ids as the X server itself knows them, which also hold inside a
// pid namespace and cannot be forged by a client.
#pragma once

#include "host/x11/x11_connection.h"

#include <cstdint>
#include <optional>

#include "host/backend_namespace.h"

namespace tavro::host {

// The pid of the client that owns `resource` (any id of that client's
// range), from the X-Resource extension; none for remote clients or when the
// server cannot tell.
std::optional<std::int32_t> server_verified_pid(X11Connection& connection, std::uint32_t resource);

// The pid under which the server knows this process: that of the library's
// own connection, else getpid().
std::int32_t own_client_pid(X11Connection& connection);

}  // namespace tavro::host
