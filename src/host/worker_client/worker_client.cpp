#include "host/worker_client/worker_client.h"

#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <variant>
#include <vector>

#include "host/platform/forked_child.h"
#include "host/worker_client/call_gate.h"
#include "host/worker_client/call_time.h"
#include "host/worker_client/worker_exchange.h"
#include "host/worker_client/worker_handshake.h"
#include "host/worker_client/worker_location.h"
#include "host/worker_client/worker_process.h"
#include "host/worker_client/worker_settings.h"
#include "host/worker_client/worker_start.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

using namespace protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The time a call displaced by another's overrun has at least to finish on
// a new worker, once that worker has started.
constexpr auto kDisplacedGrace = 1s;

// The worker program as a file: a program found to speak another version
// is not started again until it changes (a package upgrade or downgrade).
struct ProgramFile {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_ns = 0;
    bool operator==(const ProgramFile&) const = default;

    static std::optional<ProgramFile> of(const std::filesystem::path& program) {
        struct stat status {};
        if (stat(program.c_str(), &status) != 0) return std::nullopt;
        return ProgramFile{status.st_dev, status.st_ino, status.st_size,
                           status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
    }
};

struct ProgramMismatch {
    std::filesystem::path program;
    std::optional<ProgramFile> file;
    std::string why;
};

using Found = std::variant<std::shared_ptr<WorkerProcess>, std::string>;

// One process's worker and its calls. A forked child starts with a fresh
// one: the parent's worker is not its child, and the parent's locks may have
// been held by threads that did not come along.
class WorkerClient {
public:
    WorkerClient() = default;
    WorkerClient(const WorkerClient&) = delete;
    WorkerClient& operator=(const WorkerClient&) = delete;

    CallGate& gate() { return gate_; }

    // The running worker; or one started, by this call or by another that
    // this call waits for within its own time; or why none can be had.
    Found worker(CallTime& time) {
        const WorkerLimits limits = worker_limits();
        const bool counted = !time.take_uncounted_start();
        // A call whose time ran out on a start after it had spent some of
        // it already (a retry, a refusal) took too long as a whole.
        const std::string out_of_time = counted && !time.untouched()
                                            ? "the image took longer than " + seconds_text(limits.call)
                                            : "the worker did not start within " +
                                                  seconds_text(counted ? limits.call : limits.start);
        std::unique_lock hold(lock_);
        for (;;) {
            drop_unusable();
            if (current_) return current_;
            if (!starting_) break;
            const std::uint64_t seen = starts_;
            bool started;
            {
                const CallTime::Counted waiting(time, counted, limits.start);
                started = changed_.wait_until(hold, waiting.deadline(), [&] { return starts_ != seen; });
            }
            if (!started) return out_of_time;
            if (!current_ && !last_start_failure_.empty()) return last_start_failure_;
        }
        starting_ = true;
        hold.unlock();
        Found found = start(time, counted, out_of_time);
        hold.lock();
        starting_ = false;
        ++starts_;
        if (auto* worker = std::get_if<std::shared_ptr<WorkerProcess>>(&found)) {
            current_ = *worker;
            last_start_failure_.clear();
        } else {
            last_start_failure_ = std::get<std::string>(found);
        }
        changed_.notify_all();
        return found;
    }

    // Waits, uncounted, until the worker has room for one more request; the
    // call's ticket, or 0 when the worker was replaced meanwhile.
    std::uint64_t admit(const std::shared_ptr<WorkerProcess>& worker) {
        std::unique_lock hold(lock_);
        room_.wait(hold, [&] {
            return current_ != worker || static_cast<int>(worker->in_service.size()) < worker->serving();
        });
        if (current_ != worker) return 0;
        const std::uint64_t ticket = ++tickets_;
        worker->in_service.emplace(ticket, Clock::now());
        return ticket;
    }

    void leave(const std::shared_ptr<WorkerProcess>& worker, std::uint64_t ticket) {
        {
            const std::lock_guard hold(lock_);
            worker->in_service.erase(ticket);
        }
        // One place freed, one caller woken: with hundreds waiting, waking
        // them all for each answer would cost more than the answers.
        room_.notify_one();
    }

    enum class Overrun { none, this_call, another_call };

    // For a call whose request ran out of time on `worker` (`ticket`, still
    // in service): the worker is stuck when the call it has had longest has
    // had it for at least `stuck`. Then it is killed for that call, whichever
    // call's time ran out first, so that the blame always falls on the call
    // the worker was stuck on.
    Overrun judge_overrun(const std::shared_ptr<WorkerProcess>& worker, std::uint64_t ticket,
                          Clock::duration stuck) {
        {
            const std::lock_guard hold(lock_);
            if (worker->killed_for == 0) {
                const auto longest = worker->in_service.begin();
                if (longest == worker->in_service.end() || Clock::now() - longest->second < stuck)
                    return Overrun::none;
                worker->killed_for = longest->first;
            }
        }
        worker->kill();
        retire(worker);
        return was_killed_for(worker, ticket);
    }

    // Whether the library killed `worker` for this call's overrun or another's.
    Overrun was_killed_for(const std::shared_ptr<WorkerProcess>& worker, std::uint64_t ticket) {
        const std::lock_guard hold(lock_);
        if (worker->killed_for == 0) return Overrun::none;
        return worker->killed_for == ticket ? Overrun::this_call : Overrun::another_call;
    }

    // The worker is done with: the next call starts another.
    void retire(const std::shared_ptr<WorkerProcess>& worker) {
        {
            const std::lock_guard hold(lock_);
            if (current_ == worker) current_.reset();
        }
        room_.notify_all();
    }

    std::optional<WorkerSummary> summary() {
        const std::lock_guard hold(lock_);
        drop_unusable();
        if (!current_) return std::nullopt;
        return WorkerSummary{current_->pid(), current_->sandbox_layers(), static_cast<int>(current_->in_service.size())};
    }

    // In a forked child, which has this thread alone: the parent's worker
    // descriptors are closed and what the client holds on the heap is
    // freed, without the lock, which a thread of the parent may have held
    // at the fork. The locks themselves are left as they are.
    void forget_inherited() {
        if (current_) current_->close_inherited();
        current_.reset();
        std::string().swap(last_start_failure_);
        mismatch_.reset();
    }

private:
    // An idle worker exits by itself, and a host may have closed or reused
    // the worker's descriptors: either way the next call starts another.
    void drop_unusable() {
        if (!current_) return;
        // A worker whose descriptors the host took is killed if its pidfd is
        // still ours; its destructor leaves the host's descriptors alone.
        if (!current_->still_ours()) {
            current_->kill();
        } else if (!current_->has_ended()) {
            return;
        }
        current_.reset();
        room_.notify_all();
    }

    Found start(CallTime& time, bool counted, const std::string& out_of_time) {
        std::string why;
        const auto program = worker_program_path(why);
        if (!program) return why;
        if (mismatch_ && mismatch_->program == *program && mismatch_->file && mismatch_->file == ProgramFile::of(*program))
            return mismatch_->why;
        const WorkerLimits limits = worker_limits();
        std::vector<std::string> arguments;
        if (limits.idle.count() > 0) arguments.push_back("--idle-exit-ms=" + std::to_string(limits.idle.count()));

        const CallTime::Counted starting(time, counted, limits.start);
        const auto start_deadline = Clock::now() + limits.start;
        const bool call_bound = starting.deadline() < start_deadline;
        auto started = start_worker_process(*program, arguments);
        if (auto* failure = std::get_if<std::string>(&started)) return std::move(*failure);
        auto& process = std::get<StartedProcess>(started);
        const auto ready = await_worker_ready(process.control.get(), call_bound ? starting.deadline() : start_deadline,
                                              call_bound ? limits.call : limits.start, *program);
        if (const auto* failure = std::get_if<ReadyFailure>(&ready)) {
            WorkerProcess(std::move(process), WorkerReady{}).kill();
            if (failure->other_version) mismatch_ = ProgramMismatch{*program, ProgramFile::of(*program), failure->why};
            return failure->timed_out && call_bound ? out_of_time : failure->why;
        }
        return std::make_shared<WorkerProcess>(std::move(process), std::get<WorkerReady>(ready));
    }

    std::mutex lock_;
    std::condition_variable changed_;  // a start ended
    std::condition_variable room_;     // a place in the worker freed, or the worker replaced
    std::shared_ptr<WorkerProcess> current_;
    bool starting_ = false;
    std::uint64_t starts_ = 0;  // starts that have ended, either way
    std::string last_start_failure_;
    std::uint64_t tickets_ = 0;
    std::optional<ProgramMismatch> mismatch_;  // touched by the one starting call only
    CallGate gate_;
};

// The process's client lives here for good: calls may still run while
// exit() destroys static objects, and the worker sees end of file when the
// process ends. A forked child makes a fresh one in the same place.
alignas(WorkerClient) unsigned char client_storage[sizeof(WorkerClient)];

WorkerClient* stored_client() { return std::launder(reinterpret_cast<WorkerClient*>(client_storage)); }

void start_afresh_in_child() {
    stored_client()->forget_inherited();
    // The parent's locks and waiters went with its threads: a new client
    // over the old one, whose destructor would wait for them.
    new (client_storage) WorkerClient();
}

WorkerClient& client() {
    static WorkerClient* const made = [] {
        auto* fresh = new (client_storage) WorkerClient();
        platform::reset_in_forked_children(&start_afresh_in_child);
        return fresh;
    }();
    return *made;
}

}  // namespace

WorkerAnswer ask_worker(int image_file) {
    WorkerClient& workers = client();
    const WorkerLimits limit = worker_limits();
    const std::string overdue = "the image took longer than " + seconds_text(limit.call);
    CallTime time(limit.call);
    bool retried = false;
    // A worker leaving idle as a request comes costs nothing; one that keeps
    // refusing requests is a broken one.
    int refusals = 0;
    for (;;) {
        if (time.spent()) return {std::nullopt, overdue};
        const CallGate::Pass pass(workers.gate(), retried);
        auto found = workers.worker(time);
        if (auto* failure = std::get_if<std::string>(&found)) return {std::nullopt, std::move(*failure)};
        const std::shared_ptr<WorkerProcess> worker = std::get<std::shared_ptr<WorkerProcess>>(found);
        const std::uint64_t ticket = workers.admit(worker);
        if (ticket == 0) continue;
        if (time.spent()) {
            workers.leave(worker, ticket);
            return {std::nullopt, overdue};
        }

        Exchange exchange;
        {
            const CallTime::Counted counted(time);
            exchange = exchange_with_worker(worker->control(), image_file, counted.deadline());
        }
        WorkerClient::Overrun overrun = WorkerClient::Overrun::none;
        if (exchange.end == ExchangeEnd::overdue) {
            // A worker that has had a request for half the limit is stuck on
            // it. Without one (this call's time went on starts) it answers
            // on, and this call's answer is dropped.
            overrun = workers.judge_overrun(worker, ticket, limit.call / 2);
            if (overrun == WorkerClient::Overrun::none) {
                workers.leave(worker, ticket);
                return {std::nullopt, overdue};
            }
        } else if (exchange.end == ExchangeEnd::broken_reply || exchange.end == ExchangeEnd::worker_gone) {
            overrun = workers.was_killed_for(worker, ticket);
        }
        workers.leave(worker, ticket);
        if (overrun == WorkerClient::Overrun::this_call) return {std::nullopt, overdue};
        if (overrun == WorkerClient::Overrun::another_call) {
            // Killed for another call's overrun: this call goes on.
            time.displace(kDisplacedGrace);
            continue;
        }
        switch (exchange.end) {
        case ExchangeEnd::replied: return {std::move(exchange.reply), {}};
        case ExchangeEnd::host_short: return {std::nullopt, std::move(exchange.why)};
        case ExchangeEnd::not_taken:
            workers.retire(worker);
            if (++refusals == 4) return {std::nullopt, "the worker takes no requests"};
            continue;
        case ExchangeEnd::overdue: return {std::nullopt, overdue};  // judged above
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
}

std::optional<WorkerSummary> current_worker() { return client().summary(); }

}  // namespace tavro::host
