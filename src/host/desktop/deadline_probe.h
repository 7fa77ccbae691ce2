// Asks the desktop a question on a worker of its own and waits for the
// answer up to a deadline, so that a display server or bus that accepts a
// connection and then never answers cannot hang the pick that asked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

#include "host/run_catching_all.h"

#include "host/backend_namespace.h"

namespace tavro::host {

template <typename Answer>
class DeadlineProbe {
public:
    explicit DeadlineProbe(std::chrono::milliseconds deadline) : deadline_(deadline) {}

    // The probe's answer; none at the deadline, when the probe throws or no
    // worker can be had, or while an earlier probe that missed its deadline
    // still runs: that one finishes on its own, owning all it uses, and no
    // second worker joins it. A probe that ran in the parent of a forked
    // child does not run in the child, and does not hold its probes up.
    std::optional<Answer> ask(std::function<Answer()> probe) {
        const pid_t self = getpid();
        pid_t owner = 0;
        if (!busy_->compare_exchange_strong(owner, self) &&
            (owner == self || !busy_->compare_exchange_strong(owner, self))) {
            return std::nullopt;
        }
        auto exchange = std::make_shared<Exchange>();
        try {
            std::thread([exchange, busy = busy_, probe = std::move(probe)] {
                // Nothing thrown may leave the worker: std::terminate would end the host.
                std::optional<Answer> answer = run_catching_all([&] { return std::optional<Answer>(probe()); },
                                                                [](const char*) { return std::optional<Answer>(); });
                const std::lock_guard lock(exchange->mutex);
                exchange->answer = std::move(answer);
                exchange->done = true;
                busy->store(0);
                exchange->answered.notify_all();
            }).detach();
        } catch (...) {
            busy_->store(0);
            return std::nullopt;
        }
        std::unique_lock lock(exchange->mutex);
        exchange->answered.wait_for(lock, deadline_, [&] { return exchange->done; });
        return exchange->answer;
    }

private:
    struct Exchange {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Answer> answer;
        bool done = false;
    };

    std::chrono::milliseconds deadline_;
    // The process whose worker runs a probe now, or 0.
    std::shared_ptr<std::atomic<pid_t>> busy_ = std::make_shared<std::atomic<pid_t>>(0);
};

}  // namespace tavro::host
