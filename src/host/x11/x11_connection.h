// The library's own X connections, all on XCB: a broken connection is only
// marked broken (Xlib would call the process-wide IO error handler, which
// ends the host), its socket follows the library's descriptor rule,
// connecting and every reply have a deadline, and errors stay on the
// connection they belong to.
#pragma once

#include "host/x11/x11_deadline.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "host/backend_namespace.h"

namespace tavro::host {

// How long connecting (the socket and the server's setup answer) may take.
inline constexpr std::chrono::seconds kConnectDeadline{3};
// How long the server may take to answer one request.
inline constexpr std::chrono::seconds kReplyDeadline{3};

struct FreeXcbReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeXcbReply>;

class X11Connection {
public:
    // A new connection to the server named by $DISPLAY, or null when there
    // is none, it refuses us or it does not answer within kConnectDeadline.
    // On the main thread also null, at once, for kReplyDeadline after the
    // server of the same display missed a deadline and until a connection
    // is made again: the delivery asks the server several times, and the
    // host's main thread must not wait out a deadline for each.
    // While it is open, SIGPIPE is held off the opening thread (see
    // SigpipeShield), so it is used and closed on the thread that opened it.
    static std::unique_ptr<X11Connection> open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    const xcb_screen_t& screen() const { return *screen_; }
    xcb_window_t root() const { return screen_->root; }
    // Broken: lost, or shut down by a passed deadline. Calls then fail at once.
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }

    // Arms kReplyDeadline for a scope that makes several requests and waits
    // for their replies, such as a batch sent ahead of its replies.
    ArmedDeadline reply_deadline() { return ArmedDeadline(*deadline_, kReplyDeadline); }

    // The reply that `exchange(connection, &error)` waits for, under
    // kReplyDeadline; null for an X error, a broken connection or a server
    // too late. For example:
    //   round_trip([&](auto* c, auto** e) { return xcb_get_geometry_reply(c, xcb_get_geometry(c, w), e); })
    template <typename Exchange>
    auto round_trip(Exchange exchange) {
        using Reply = std::remove_pointer_t<decltype(exchange(connection_, std::declval<xcb_generic_error_t**>()))>;
        const ArmedDeadline armed = reply_deadline();
        xcb_generic_error_t* error = nullptr;
        XcbReply<Reply> reply(exchange(connection_, &error));
        if (error != nullptr) ++error_count_;
        std::free(error);
        return reply;
    }

    // The X errors that round_trip has met so far: a count that moves over a
    // series of requests tells that one of them failed.
    std::size_t error_count() const { return error_count_; }

    // Whether the server has the extension, asked once per connection under
    // the deadline (XCB's own query would wait without one).
    bool has_extension(xcb_extension_t& extension);

    // Takes `connection`, set up, with the deadline that watches its socket.
    X11Connection(xcb_connection_t* connection, std::unique_ptr<SocketDeadline> deadline, const xcb_screen_t* screen,
                  std::string display_name);

private:

    xcb_connection_t* connection_;
    std::unique_ptr<SocketDeadline> deadline_;
    const xcb_screen_t* screen_;
    std::size_t error_count_ = 0;
    std::string display_name_;
};

using X11ConnectionPtr = std::unique_ptr<X11Connection>;

}  // namespace tavro::host
