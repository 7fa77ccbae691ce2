/*
 * One thread reads requests into a bounded queue and a fixed set of threads answers them. The
 * reader sleeps in poll for at most the idle time left; once idle, it shuts the reading side,
 * takes what was already sent and waits for the last answer. The queue, the count of unanswered
 * requests, the time of the last answer and the stop flag are shared under one mutex; requested_
 * wakes the serving threads, changed_ the reader. start has to succeed before run is called.
 */
#include "request_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "answer_request.h"
#include "received_request.h"

namespace tavro::worker {
namespace {

using Clock = std::chrono::steady_clock;

class RequestServer {
public:
    explicit RequestServer(const ServeLimits& limits) : limits_(limits) {}

    // Joining waits for the whole queue: a serving thread leaves only once stopping_ is set and
    // nothing is waiting.
    ~RequestServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        requested_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    bool start() {
        try {
            for (int i = 0; i < std::max(1, limits_.serving_threads); ++i) threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // Threads started before the failure stay in threads_ and are joined by the
            // destructor.
            return false;
        }
        return true;
    }

    ServeEnd run(int control) {
        for (;;) {
            // Waiting for room before reading leaves surplus requests in the socket instead of
            // growing the queue.
            wait_for_room();
            const int timeout = milliseconds_until_idle();
            if (timeout == 0) return drain_and_end(control);
            pollfd entry{control, POLLIN, 0};
            const int ready = poll(&entry, 1, timeout);
            if (ready < 0 && errno != EINTR) return ended(ServeEnd::Reason::failed);
            // A timeout or an interrupted poll goes round again, where the idle time is worked out
            // afresh.
            if (ready <= 0) continue;
            ControlRead read = receive_request(control, true);
            switch (read.outcome) {
                case ControlRead::Outcome::request: take(std::move(*read.request)); break;
                case ControlRead::Outcome::ended: return ended(ServeEnd::Reason::ended);
                case ControlRead::Outcome::failed: return ended(ServeEnd::Reason::failed);
                case ControlRead::Outcome::malformed:
                case ControlRead::Outcome::nothing_yet: break;
            }
        }
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            requested_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            ReceivedRequest request = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            try {
                answer_request(std::move(request));
            } catch (...) {
                // Out of memory while answering: the library sees the reply
                // socket close without an answer.
            }
            lock.lock();
            // Reached after an exception too; otherwise the count would never return to zero and
            // drain_and_end would wait forever.
            --unanswered_;
            last_answer_ = Clock::now();
            changed_.notify_all();
        }
    }

    void wait_for_room() {
        std::unique_lock lock(mutex_);
        // The floor of 1 matters: with a limit of 0 no queue size would pass and the reader would
        // never go on.
        changed_.wait(lock, [&] { return static_cast<int>(waiting_.size()) < std::max(1, limits_.waiting_requests); });
    }

    void take(ReceivedRequest request) {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(request));
            ++unanswered_;
        }
        requested_.notify_one();
    }

    // How long the loop may wait for the next request before it is idle: the
    // whole limit while requests are being answered, what is left of it after
    // the last answer otherwise; 0 once the limit has passed.
    int milliseconds_until_idle() {
        std::lock_guard lock(mutex_);
        const auto limit = limits_.idle_limit;
        // At least 1, since 0 would make run start draining while answers are pending.
        if (unanswered_ > 0) return static_cast<int>(std::max<std::int64_t>(1, limit.count()));
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_answer_);
        // With a limit of 30000, an answer 12000 ms ago leaves 18000, and one 31000 ms ago gives
        // -1000, raised to 0.
        return static_cast<int>(std::max<std::int64_t>(0, (limit - since).count()));
    }

    ServeEnd drain_and_end(int control) {
        shutdown(control, SHUT_RD);
        for (;;) {
            wait_for_room();
            ControlRead read = receive_request(control, false);
            if (read.outcome == ControlRead::Outcome::request) take(std::move(*read.request));
            else if (read.outcome != ControlRead::Outcome::malformed) break;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return unanswered_ == 0; });
        return {ServeEnd::Reason::idle, 0};
    }

    // The count takes in queued requests as well as those being answered.
    ServeEnd ended(ServeEnd::Reason reason) {
        std::lock_guard lock(mutex_);
        return {reason, unanswered_};
    }

    const ServeLimits limits_;
    std::mutex mutex_;
    std::condition_variable requested_;
    std::condition_variable changed_;
    std::deque<ReceivedRequest> waiting_;
    int unanswered_ = 0;
    // Starts at construction, so a worker that gets no request still reaches its idle limit.
    Clock::time_point last_answer_ = Clock::now();
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

ServeEnd serve_requests(int control, const ServeLimits& limits) {
    // On the heap so that it can outlive this call while threads still use it.
    auto server = std::make_unique<RequestServer>(limits);
    if (!server->start()) return {ServeEnd::Reason::failed, 0};
    const ServeEnd end = server->run(control);
    // Threads still answering cannot be joined: the server is left to the
    // worker's _exit, which comes next.
    if (end.unanswered > 0) static_cast<void>(server.release());
    return end;
}

}  // namespace tavro::worker
