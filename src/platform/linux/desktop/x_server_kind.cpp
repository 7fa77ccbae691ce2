/*
 * Connects to the default X display and tells Xwayland from a plain X server by two signs, tried
 * in turn: an extension, then the names of the RandR outputs. The second is queried only when the
 * first is missing. Both helpers treat a missing reply as "no", so the probe checks the connection
 * again before it trusts their answer.
 */
#include "platform/linux/desktop/x_server_kind.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tavro::platform::linux_backend {
namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
// XCB hands out replies from malloc, and the caller has to free them.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Newer Xwayland announces itself with an extension of its name.
bool has_xwayland_extension(xcb_connection_t* connection) {
    constexpr std::string_view name = "XWAYLAND";
    const Reply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, name.size(), name.data()), nullptr));
    return reply && reply->present;
}

// Older Xwayland does not, but names its RandR outputs XWAYLAND0, XWAYLAND1...
bool has_xwayland_outputs(xcb_connection_t* connection, xcb_window_t root) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    // RandR requests may only be sent to a server that has the extension.
    if (!randr || !randr->present) return false;
    // The client announces its RandR version before other requests; 1.3 is the first with the
    // "current" resources request used next.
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
    for (const auto& cookie : cookies) {
        const Reply<xcb_randr_get_output_info_reply_t> info(
            xcb_randr_get_output_info_reply(connection, cookie, nullptr));
        if (!info) continue;
        // The name in the reply has no terminating null, so its length must come along.
        const std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                    static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        if (name.starts_with("XWAYLAND")) found = true;
    }
    return found;
}

}  // namespace

XServerKind probe_x_server() {
    int screen_number = 0;
    // xcb_connect returns a connection object even on failure, so the error check and the
    // disconnect are both valid on it.
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get())) return XServerKind::unreachable;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Stops on the last screen at the latest, so that `data` stays valid; screen 1 of 2 takes one
    // step.
    for (int i = 0; i < screen_number && screens.rem > 1; ++i) xcb_screen_next(&screens);
    const bool xwayland =
        has_xwayland_extension(connection.get()) || has_xwayland_outputs(connection.get(), screens.data->root);
    // A connection lost during the queries leaves null replies, which would otherwise pass for a
    // plain server.
    if (xcb_connection_has_error(connection.get())) return XServerKind::unreachable;
    return xwayland ? XServerKind::xwayland : XServerKind::plain;
}

}  // namespace tavro::platform::linux_backend
