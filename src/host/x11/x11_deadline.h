// A deadline on the calls made over one X connection. XCB waits for replies,
// and for the server's answer while connecting, without a time limit; a
// server that accepts and never answers would hold the calling thread, the
// host's main thread among them, for good. When an armed deadline passes,
// the socket is shut down: XCB's wait then reads end of file, marks the
// connection broken and returns, and every later call on it returns at once.
//
// One watcher thread serves every connection of the process; it starts with
// the first connection (in a forked child, with the child's first) and
// wakes a few times a second while any is open, so arming a deadline costs
// no system call.
#pragma once

#include <chrono>

#include "host/backend_namespace.h"

namespace tavro::host {

class SocketDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // How late past its deadline a socket may be shut down.
    static constexpr auto kPrecision = std::chrono::milliseconds(100);

    // Watches `socket`, which must stay open until this ends. Throws
    // std::system_error when the watcher thread cannot be started.
    explicit SocketDeadline(int socket);
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // Arms the deadline `limit` from now; arms nest, and each one moves the
    // deadline on. The socket stays usable while disarmed.
    void arm(Clock::duration limit);
    void disarm();
    // Whether a deadline passed and the socket was shut down.
    bool expired() const;

    struct Watched {
        int socket = -1;
        int armed = 0;
        bool expired = false;
        Clock::time_point deadline;
    };

private:
    Watched watched_;
};

// Arms a deadline for the scope's life.
class ArmedDeadline {
public:
    ArmedDeadline(SocketDeadline& deadline, SocketDeadline::Clock::duration limit) : deadline_(deadline) {
        deadline_.arm(limit);
    }
    ~ArmedDeadline() { deadline_.disarm(); }
    ArmedDeadline(const ArmedDeadline&) = delete;
    ArmedDeadline& operator=(const ArmedDeadline&) = delete;

private:
    SocketDeadline& deadline_;
};

}  // namespace tavro::host
