// A deadline on the calls made over one X connection. XCB waits for replies,
// and for the server's answer while connecting, without a time limit; a
// server that accepts and never answers would hold the calling thread, the
// host's main thread among them, for good. When an armed deadline passes,
// the socket is shut down: XCB's wait then reads end of file, marks the
// connection broken and returns, and every later call on it returns at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavro::platform::linux_backend {

class SocketDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // Watches `socket`, which must stay open until this ends. Throws
    // std::system_error when no thread can be started for the watch.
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

private:
    void watch();

    const int socket_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int armed_ = 0;
    bool watcher_idle_ = false;
    bool expired_ = false;
    Clock::time_point deadline_;
    std::thread watcher_;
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

}  // namespace tavro::platform::linux_backend
