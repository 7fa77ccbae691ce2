#include "host/worker_client/worker_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <variant>
#include <vector>

#include "host/worker_client/call_gate.h"
#include "host/worker_client/worker_exchange.h"
#include "host/worker_client/worker_location.h"
#include "host/worker_client/worker_process.h"
#include "host/worker_client/worker_start.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

using namespace protocol;
using Clock = std::chrono::steady_clock;

std::mutex limits_lock;
WorkerLimits current_limits;

WorkerLimits limits() {
    const std::lock_guard hold(limits_lock);
    return current_limits;
}

std::string seconds_text(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Waits for the worker's first message: WorkerReady, or the errno of a failed execve.
std::variant<std::uint32_t, std::string> await_ready(StartedProcess& started, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        pollfd ready{started.control.get(), POLLIN, 0};
        const int count = poll(&ready, 1, milliseconds_until(deadline));
        if (count == 0) return "the worker did not start within " + seconds_text(limit);
        if (count > 0) break;
        if (errno != EINTR) return "the worker's start cannot be awaited: " + std::system_category().message(errno);
    }
    WorkerReady message;
    ssize_t received;
    do {
        received = recv(started.control.get(), &message, sizeof message, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received == static_cast<ssize_t>(sizeof(int))) {
        int error;
        std::memcpy(&error, &message, sizeof error);
        return "the worker program cannot be run: " + std::system_category().message(error);
    }
    if (received == static_cast<ssize_t>(sizeof message) && message.magic == kMagic) return message.layers;
    return std::string("the worker ended during its start-up");
}

// One process's worker and its calls. A forked child makes its own: the
// parent's worker is not its child, and the parent's locks may have been
// held by threads that did not come along.
class WorkerClient {
public:
    WorkerClient() : owner_(getpid()) {}
    WorkerClient(const WorkerClient&) = delete;
    WorkerClient& operator=(const WorkerClient&) = delete;

    pid_t owner() const { return owner_; }
    CallGate& gate() { return gate_; }

    // The running worker, started if there is none; or why none can be had.
    std::variant<std::shared_ptr<WorkerProcess>, std::string> worker() {
        const std::lock_guard hold(lock_);
        // An idle worker exits by itself; the next call finds it gone and starts another.
        if (current_ && current_->has_ended()) current_.reset();
        if (current_) return current_;
        std::string why;
        const auto program = worker_program_path(why);
        if (!program) return why;
        const WorkerLimits limit = limits();
        std::vector<std::string> arguments;
        if (limit.idle.count() > 0) arguments.push_back("--idle-exit-ms=" + std::to_string(limit.idle.count()));
        auto started = start_worker_process(*program, arguments);
        if (auto* failure = std::get_if<std::string>(&started)) return std::move(*failure);
        auto& process = std::get<StartedProcess>(started);
        const auto ready = await_ready(process, limit.start);
        auto worker = std::make_shared<WorkerProcess>(std::move(process),
                                                      std::holds_alternative<std::uint32_t>(ready)
                                                          ? std::get<std::uint32_t>(ready)
                                                          : 0);
        if (const auto* failure = std::get_if<std::string>(&ready)) {
            worker->kill();
            return *failure;
        }
        current_ = worker;
        return current_;
    }

    // The worker is done with: the next call starts another.
    void retire(const std::shared_ptr<WorkerProcess>& worker) {
        const std::lock_guard hold(lock_);
        if (current_ == worker) current_.reset();
    }

    std::shared_ptr<WorkerProcess> current() {
        const std::lock_guard hold(lock_);
        return current_;
    }

    // In a forked child: the parent's worker descriptors are closed, without
    // the lock, which a thread of the parent may have held at the fork.
    void close_inherited() {
        if (current_) current_->close_inherited();
    }

private:
    const pid_t owner_;
    std::mutex lock_;
    std::shared_ptr<WorkerProcess> current_;
    CallGate gate_;
};

struct ClientLink {
    std::unique_ptr<WorkerClient> client;
    ClientLink* previous;  // kept reachable: a forked child never frees its parent's
};

std::atomic<ClientLink*> process_client{nullptr};

// This process's client. Never destroyed: calls may still run while exit()
// destroys static objects, and the worker sees end of file when the process ends.
WorkerClient& client() {
    ClientLink* link = process_client.load(std::memory_order_acquire);
    const pid_t self = getpid();
    while (link == nullptr || link->client->owner() != self) {
        auto fresh = std::make_unique<ClientLink>(ClientLink{std::make_unique<WorkerClient>(), link});
        if (process_client.compare_exchange_strong(link, fresh.get(), std::memory_order_acq_rel)) {
            if (fresh->previous != nullptr) fresh->previous->client->close_inherited();
            link = fresh.release();  // the process's own from now on, never freed
            break;
        }
    }
    return *link->client;
}

}  // namespace

WorkerAnswer ask_worker(RequestKind kind, int image_file) {
    WorkerClient& workers = client();
    const WorkerLimits limit = limits();
    bool retried = false;
    // A worker leaving idle as a request comes costs nothing; one that keeps
    // refusing requests is a broken one.
    for (int refusals = 0; refusals < 4;) {
        const CallGate::Pass pass(workers.gate(), retried);
        auto found = workers.worker();
        if (auto* failure = std::get_if<std::string>(&found)) return {std::nullopt, std::move(*failure)};
        const std::shared_ptr<WorkerProcess> worker = std::get<std::shared_ptr<WorkerProcess>>(found);

        Exchange exchange = exchange_with_worker(worker->control(), kind, image_file, Clock::now() + limit.call);
        switch (exchange.end) {
        case ExchangeEnd::replied: return {std::move(exchange.reply), {}};
        case ExchangeEnd::host_short: return {std::nullopt, std::move(exchange.why)};
        case ExchangeEnd::not_taken:
            workers.retire(worker);
            ++refusals;
            continue;
        case ExchangeEnd::overdue:
            worker->kill();
            workers.retire(worker);
            return {std::nullopt, "the image took longer than " + seconds_text(limit.call)};
        case ExchangeEnd::broken_reply:
        case ExchangeEnd::worker_gone:
            // Killed, so that a worker that misbehaves or closed the call's
            // socket alive serves no other call.
            worker->kill();
            workers.retire(worker);
            if (retried) {
                return {std::nullopt, exchange.end == ExchangeEnd::broken_reply
                                          ? "the worker's reply was broken twice"
                                          : "the worker died twice during the call"};
            }
            retried = true;
            continue;
        }
    }
    return {std::nullopt, "the worker takes no requests"};
}

void worker_testing::set_limits(const WorkerLimits& limits) {
    const std::lock_guard hold(limits_lock);
    current_limits = limits;
}

std::optional<worker_testing::RunningWorker> worker_testing::running_worker() {
    const auto worker = client().current();
    if (!worker || worker->has_ended()) return std::nullopt;
    return RunningWorker{worker->pid(), worker->sandbox_layers()};
}

}  // namespace tavro::host
