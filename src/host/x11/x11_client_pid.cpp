#include "host/x11/x11_client_pid.h"

#include <unistd.h>

#include <cstdint>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

bool server_has_client_ids(X11Connection& connection) {
    if (!connection.has_extension(xcb_res_id)) return false;
    const auto version = connection.round_trip(
        [](auto* c, auto** e) { return xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), e); });
    return version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

}  // namespace

ClientPids::ClientPids(X11Connection& connection)
    : connection_(connection), has_client_ids_(server_has_client_ids(connection)) {}

ClientPids::OwnerRequest ClientPids::ask_owner(std::uint32_t resource) const {
    if (!has_client_ids_) return {};
    const xcb_res_client_id_spec_t wanted{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return {true, xcb_res_query_client_ids(connection_.get(), 1, &wanted)};
}

std::optional<std::int32_t> ClientPids::owner_from(const OwnerRequest& request) const {
    if (!request.asked) return std::nullopt;
    const auto reply = connection_.reply(&xcb_res_query_client_ids_reply, request.cookie);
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

std::optional<std::int32_t> ClientPids::owner_of(std::uint32_t resource) const {
    const ArmedDeadline armed = connection_.reply_deadline();
    return owner_from(ask_owner(resource));
}

std::int32_t ClientPids::own() const {
    // An id from our own range names our client; allocating it sends nothing.
    const std::uint32_t own_resource = xcb_generate_id(connection_.get());
    return owner_of(own_resource).value_or(static_cast<std::int32_t>(getpid()));
}

}  // namespace tavro::host
