#include "platform/linux/x11/x11_deadline.h"

#include <sys/socket.h>

namespace tavro::platform::linux_backend {

SocketDeadline::SocketDeadline(int socket) : socket_(socket), watcher_([this] { watch(); }) {}

SocketDeadline::~SocketDeadline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    watcher_.join();
}

void SocketDeadline::arm(Clock::duration limit) {
    bool wake_watcher = false;
    {
        std::lock_guard lock(mutex_);
        ++armed_;
        deadline_ = Clock::now() + limit;
        // A watcher already waiting for an earlier deadline wakes by itself
        // and finds the later one; only an idle watcher needs telling.
        wake_watcher = watcher_idle_;
        watcher_idle_ = false;
    }
    if (wake_watcher) wake_.notify_one();
}

void SocketDeadline::disarm() {
    std::lock_guard lock(mutex_);
    if (armed_ > 0) --armed_;
}

bool SocketDeadline::expired() const {
    std::lock_guard lock(mutex_);
    return expired_;
}

void SocketDeadline::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (armed_ == 0 || expired_) {
            watcher_idle_ = true;
            wake_.wait(lock);
            continue;
        }
        if (Clock::now() < deadline_) {
            const Clock::time_point until = deadline_;
            wake_.wait_until(lock, until);
            continue;
        }
        // Shut down, not closed: the descriptor stays XCB's until it
        // disconnects, so its number cannot pass to another file meanwhile.
        shutdown(socket_, SHUT_RDWR);
        expired_ = true;
    }
}

}  // namespace tavro::platform::linux_backend
