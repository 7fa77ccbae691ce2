#include "platform/linux/x11/x11_deadline.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tavro::platform::linux_backend {
namespace {

// The process's one watcher. It is never destroyed: its thread may still be
// waiting when the process exits, and must not find its lock gone.
class Watcher {
public:
    static Watcher& instance() {
        static Watcher* const watcher = new Watcher;
        return *watcher;
    }

    std::mutex mutex;

    void add(SocketDeadline::Watched& watched) {
        std::lock_guard lock(mutex);
        sockets_.push_back(&watched);
        if (sockets_.size() == 1) wake_.notify_one();
    }

    // Once this returns, the watcher no longer touches the socket.
    void remove(SocketDeadline::Watched& watched) {
        std::lock_guard lock(mutex);
        std::erase(sockets_, &watched);
    }

private:
    Watcher() : thread_([this] { watch(); }) {}

    void watch() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (sockets_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto now = SocketDeadline::Clock::now();
            for (SocketDeadline::Watched* watched : sockets_) {
                if (watched->armed > 0 && !watched->expired && now >= watched->deadline) {
                    // Shut down, not closed: the descriptor stays XCB's until
                    // it disconnects, so its number cannot pass to another
                    // file meanwhile.
                    shutdown(watched->socket, SHUT_RDWR);
                    watched->expired = true;
                }
            }
            wake_.wait_for(lock, SocketDeadline::kPrecision);
        }
    }

    std::condition_variable wake_;
    std::vector<SocketDeadline::Watched*> sockets_;
    std::thread thread_;
};

}  // namespace

SocketDeadline::SocketDeadline(int socket) {
    watched_.socket = socket;
    Watcher::instance().add(watched_);
}

SocketDeadline::~SocketDeadline() {
    Watcher::instance().remove(watched_);
}

void SocketDeadline::arm(Clock::duration limit) {
    std::lock_guard lock(Watcher::instance().mutex);
    ++watched_.armed;
    watched_.deadline = Clock::now() + limit;
}

void SocketDeadline::disarm() {
    std::lock_guard lock(Watcher::instance().mutex);
    if (watched_.armed > 0) --watched_.armed;
}

bool SocketDeadline::expired() const {
    std::lock_guard lock(Watcher::instance().mutex);
    return watched_.expired;
}

}  // namespace tavro::platform::linux_backend
