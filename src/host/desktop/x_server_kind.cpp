/*
 * Opens one X connection and looks on it for two marks of Xwayland: first the extension, then,
 * only when that is missing, the RandR output names. Either test answers false when a request
 * fails. The state of the connection, read after both, decides whether that false means a plain
 * server or a lost one.
 */
#include "host/desktop/x_server_kind.h"

#include "host/x11/x11_connection.h"

#include <xcb/randr.h>

#include <string_view>
#include <vector>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

template <typename T>
using Reply = XcbReply<T>;

// Newer Xwayland announces itself with an extension of its name.
bool has_xwayland_extension(xcb_connection_t* connection) {
    constexpr std::string_view name = "XWAYLAND";
    const Reply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, name.size(), name.data()), nullptr));
    return reply && reply->present;
}

// Older Xwayland does not, but names its RandR outputs XWAYLAND0, XWAYLAND1...
bool has_xwayland_outputs(X11Connection& link) {
    // xcb puts the connection in an error state when a request needs an extension the server
    // lacks, and a plain server could then pass for a lost one.
    if (!link.has_extension(xcb_randr_id)) return false;
    xcb_connection_t* const connection = link.get();
    const xcb_window_t root = link.root();
    // The whole exchange under one reply deadline.
    const ArmedDeadline armed = link.reply_deadline();
    // The request for current resources below came with RandR 1.3.
    const Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 3), nullptr));
    if (!version) return false;
    const Reply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) return false;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    // All requests go out before the first reply is awaited, so many outputs cost about one round
    // trip.
    for (int i = 0; i < count; ++i) {
        cookies.push_back(xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp));
    }
    bool found = false;
    // No early exit on a match: a reply left unclaimed would stay queued in the connection.
    for (const auto& cookie : cookies) {
        const Reply<xcb_randr_get_output_info_reply_t> info(
            xcb_randr_get_output_info_reply(connection, cookie, nullptr));
        if (!info) continue;
        // The name is not null-terminated and lies inside the reply, so the view holds only while
        // info lives.
        const std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                    static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        if (name.starts_with("XWAYLAND")) found = true;
    }
    return found;
}

}  // namespace

XServerKind probe_x_server() {
    // The library's own kind of connection: its socket above descriptor 2,
    // SIGPIPE held off, and a deadline on connecting and on each answer.
    const X11ConnectionPtr connection = X11Connection::open();
    if (!connection) return XServerKind::unreachable;
    bool xwayland = false;
    {
        // The block ends this deadline before has_xwayland_outputs arms its own.
        const ArmedDeadline armed = connection->reply_deadline();
        xwayland = has_xwayland_extension(connection->get());
    }
    xwayland = xwayland || has_xwayland_outputs(*connection);
    if (connection->broken()) return XServerKind::unreachable;
    return xwayland ? XServerKind::xwayland : XServerKind::plain;
}

}  // namespace tavro::host
