#include "host/x11/x11_connection.h"

#include "host/x11/sigpipe_shield.h"
#include "host/x11/x11_display_address.h"
#include "host/x11/x11_socket.h"
#include "host/platform/main_queue.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

using Clock = std::chrono::steady_clock;

// The display whose server last missed a deadline, and until when the main
// thread gives up on it at once. Never destroyed: a pick's worker may still
// close a connection while the process exits.
class SilentServer {
public:
    static SilentServer& instance() {
        static SilentServer* const silent = new SilentServer;
        return *silent;
    }

    SilentServer() { pthread_atfork(&hold_during_fork, &release_after_fork, &release_after_fork); }

    // Runs in a destructor, so it never throws: without memory for the name
    // nothing is remembered.
    void remember(const std::string& display) noexcept {
        std::lock_guard lock(mutex_);
        try {
            display_ = display;
        } catch (const std::bad_alloc&) {
            display_.clear();
            return;
        }
        until_ = Clock::now() + kReplyDeadline;
    }

    void forget() {
        std::lock_guard lock(mutex_);
        display_.clear();
    }

    bool main_thread_gives_up(const char* display) {
        if (display == nullptr || !is_main_thread()) return false;
        std::lock_guard lock(mutex_);
        return !display_.empty() && display_ == display && Clock::now() < until_;
    }

private:
    // Held across fork, so that a child never inherits it held by a thread
    // it does not have, and its main thread never waits for it.
    static void hold_during_fork() { instance().mutex_.lock(); }
    static void release_after_fork() { instance().mutex_.unlock(); }

    std::mutex mutex_;
    std::string display_;
    Clock::time_point until_;
};

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

const xcb_screen_t* screen_number(xcb_connection_t* connection, int number) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data : nullptr;
}

X11ConnectionPtr connect_to_display(const char* name) {
    if (name == nullptr) return nullptr;
    const auto address = parse_display_name(name);
    if (!address) return nullptr;
    const auto deadline = Clock::now() + kConnectDeadline;
    std::optional<DisplaySocket> socket = connect_display_socket(*address, deadline);
    if (!socket) return nullptr;

    // The watch starts before the setup exchange, which XCB waits for
    // without a limit.
    // Declared first so that it ends after the watch on every path.
    std::unique_ptr<xcb_connection_t, Disconnect> connection;
    auto watch = std::make_unique<SocketDeadline>(socket->socket.get());
    xcb_auth_info_t auth{};
    if (socket->cookie) {
        auth.namelen = static_cast<int>(socket->cookie->name.size());
        auth.name = socket->cookie->name.data();
        auth.datalen = static_cast<int>(socket->cookie->data.size());
        auth.data = socket->cookie->data.data();
    }
    {
        const ArmedDeadline armed(*watch, deadline - Clock::now());
        // XCB owns the descriptor from here on, on every path, and closes it
        // when it disconnects.
        connection.reset(xcb_connect_to_fd(socket->socket.release(), socket->cookie ? &auth : nullptr));
    }
    if (xcb_connection_has_error(connection.get())) {
        if (watch->expired()) SilentServer::instance().remember(name);
        return nullptr;
    }
    const xcb_screen_t* screen = screen_number(connection.get(), address->screen);
    if (screen == nullptr) return nullptr;
    return X11ConnectionPtr(new X11Connection(connection.release(), std::move(watch), screen, name));
}

}  // namespace

X11Connection::X11Connection(xcb_connection_t* connection, std::unique_ptr<SocketDeadline> deadline,
                             const xcb_screen_t* screen, std::string display_name)
    : connection_(connection), deadline_(std::move(deadline)), screen_(screen), display_name_(std::move(display_name)) {}

X11Connection::~X11Connection() {
    // The watch ends first: it may shut the socket down only while XCB still
    // holds the descriptor. Disconnecting flushes what is still queued, so
    // the shield ends after it.
    if (deadline_->expired()) SilentServer::instance().remember(display_name_);
    deadline_.reset();
    xcb_disconnect(connection_);
    lower_sigpipe_shield();
}

X11ConnectionPtr X11Connection::open() {
    const char* display = std::getenv("DISPLAY");
    if (SilentServer::instance().main_thread_gives_up(display)) return nullptr;
    // A server going away while it accepts us or answers later must not end
    // the host: the connection's writes then fail instead of raising SIGPIPE.
    raise_sigpipe_shield();
    X11ConnectionPtr connection;
    try {
        connection = connect_to_display(display);
    } catch (const std::exception&) {
        // No thread for the deadline, or no memory: no connection.
        connection = nullptr;
    }
    if (!connection) {
        lower_sigpipe_shield();
        return nullptr;
    }
    SilentServer::instance().forget();
    return connection;
}

bool X11Connection::has_extension(xcb_extension_t& extension) {
    const ArmedDeadline armed = reply_deadline();
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, &extension);
    return data != nullptr && data->present != 0;
}

}  // namespace tavro::host
