// Process ids as the X server itself knows them, which also hold inside a
// pid namespace and cannot be forged by a client.
#pragma once

#include "host/x11/x11_connection.h"

#include <xcb/res.h>

#include <cstdint>
#include <optional>

#include "host/backend_namespace.h"

namespace tavro::host {

// The X-Resource extension's client ids on one connection, used on the
// thread that opened it and while it is open.
class ClientPids {
public:
    // Asks once whether the server tells client pids (X-Resource 1.2).
    explicit ClientPids(X11Connection& connection);

    // The pid of the client that owns `resource` (any id of that client's
    // range); none for remote clients or when the server cannot tell.
    std::optional<std::int32_t> owner_of(std::uint32_t resource) const;

    // The same in a batch (see X11Connection::reply): the question is sent
    // now, its answer taken by owner_from.
    struct OwnerRequest {
        bool asked = false;
        xcb_res_query_client_ids_cookie_t cookie{};
    };
    OwnerRequest ask_owner(std::uint32_t resource) const;
    std::optional<std::int32_t> owner_from(const OwnerRequest& request) const;

    // The pid under which the server knows this process: that of the
    // library's own connection, else getpid().
    std::int32_t own() const;

private:
    X11Connection& connection_;
    bool has_client_ids_;
};

}  // namespace tavro::host
