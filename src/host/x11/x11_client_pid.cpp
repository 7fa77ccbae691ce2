#include "host/x11/x11_client_pid.h"

#include <unistd.h>
#include <xcb/res.h>

#include <cstdint>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// Client ids need X-Resource 1.2; the answer is kept per connection.
bool has_client_ids(X11Connection& connection) {
    if (!connection.has_extension(xcb_res_id)) return false;
    const auto version = connection.round_trip(
        [](auto* c, auto** e) { return xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), e); });
    return version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

}  // namespace

std::optional<std::int32_t> server_verified_pid(X11Connection& connection, std::uint32_t resource) {
    if (!has_client_ids(connection)) return std::nullopt;
    const xcb_res_client_id_spec_t wanted{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const auto reply = connection.round_trip([&](auto* c, auto** e) {
        return xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &wanted), e);
    });
    if (!reply) return std::nullopt;
    std::optional<std::int32_t> pid;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        // Each value names the kind of id it holds, then its length in bytes.
        const auto& [kind, length] = *it.data;
        if ((kind.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 || length < sizeof(std::uint32_t)) {
            continue;
        }
        pid = static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
    }
    return pid;
}

std::int32_t own_client_pid(X11Connection& connection) {
    // An id from our own range names our client; allocating it sends nothing.
    const std::uint32_t own_resource = xcb_generate_id(connection.get());
    return server_verified_pid(connection, own_resource).value_or(static_cast<std::int32_t>(getpid()));
}

}  // namespace tavro::host
