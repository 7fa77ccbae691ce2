#include "host/x11/x11_deadline.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// The process's one watcher. It is never destroyed: its thread may still be
// waiting when the process exits, and must not find its lock gone.
//
// A child forked from the process has none of its threads, the watcher's
// among them: the child gets a watcher state of its own, and its first
// connection starts a watcher thread of its own.
class Watcher {
public:
    static Watcher& instance() {
        static Watcher* const watcher = new Watcher;
        return *watcher;
    }

    std::mutex& mutex() { return state_->mutex; }

    // Throws std::system_error when the watcher thread cannot be started.
    void add(SocketDeadline::Watched& watched) {
        State& state = *state_;
        std::lock_guard lock(state.mutex);
        if (!state.running) {
            std::thread([&state] { watch(state); }).detach();
            state.running = true;
        }
        state.sockets.push_back(&watched);
        if (state.sockets.size() == 1) state.wake.notify_one();
    }

    // Once this returns, the watcher no longer touches the socket.
    void remove(SocketDeadline::Watched& watched) {
        std::lock_guard lock(state_->mutex);
        std::erase(state_->sockets, &watched);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::vector<SocketDeadline::Watched*> sockets;
        bool running = false;
    };

    Watcher() { pthread_atfork(&hold_during_fork, &release_after_fork, &start_afresh_in_child); }

    // The lock is held across fork, so that the child's copy of the state is
    // never caught half-changed.
    static void hold_during_fork() { instance().state_->mutex.lock(); }
    static void release_after_fork() { instance().state_->mutex.unlock(); }
    // The parent's state stays behind unused: its sockets are the parent's
    // connections, shared with the child, which must never shut them down,
    // and its lock and condition may name threads that the child lacks.
    static void start_afresh_in_child() { instance().state_ = new State; }

    static void watch(State& state) {
        std::unique_lock lock(state.mutex);
        for (;;) {
            if (state.sockets.empty()) {
                state.wake.wait(lock);
                continue;
            }
            const auto now = SocketDeadline::Clock::now();
            for (SocketDeadline::Watched* watched : state.sockets) {
                if (watched->armed > 0 && !watched->expired && now >= watched->deadline) {
                    // Shut down, not closed: the descriptor stays XCB's until
                    // it disconnects, so its number cannot pass to another
                    // file meanwhile.
                    shutdown(watched->socket, SHUT_RDWR);
                    watched->expired = true;
                }
            }
            state.wake.wait_for(lock, SocketDeadline::kPrecision);
        }
    }

    State* state_ = new State;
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
    std::lock_guard lock(Watcher::instance().mutex());
    ++watched_.armed;
    watched_.deadline = Clock::now() + limit;
}

void SocketDeadline::disarm() {
    std::lock_guard lock(Watcher::instance().mutex());
    if (watched_.armed > 0) --watched_.armed;
}

bool SocketDeadline::expired() const {
    std::lock_guard lock(Watcher::instance().mutex());
    return watched_.expired;
}

}  // namespace tavro::host
