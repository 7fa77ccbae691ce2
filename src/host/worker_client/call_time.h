// A call's time, counted only while the call waits on the worker for
// itself: a start, or one of its requests in service.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>

#include "host/backend_namespace.h"

namespace tavro::host {

class CallTime {
public:
    using Clock = std::chrono::steady_clock;

    explicit CallTime(std::chrono::milliseconds limit) : limit_(limit), left_(limit) {}

    bool spent() const { return left_ <= Clock::duration::zero(); }
    // Whether none of the call's time has gone yet.
    bool untouched() const { return left_ == Clock::duration(limit_); }

    // A call displaced by another's overrun (the library killed its worker
    // under it for that call) finishes on a new worker: the new worker's
    // start is not its time, and it has at least `floor` left. Once a call.
    void displace(std::chrono::milliseconds floor) {
        if (displaced_) return;
        displaced_ = true;
        start_uncounted_ = true;
        left_ = std::max<Clock::duration>(left_, floor);
    }
    // Whether the start this call is about to wait for is not counted; asked once.
    bool take_uncounted_start() { return std::exchange(start_uncounted_, false); }

    // Counts while it lives; `deadline` is when the call's time runs out.
    // An uncounted section ends at `uncounted_limit` instead and counts nothing.
    class Counted {
    public:
        explicit Counted(CallTime& time, bool counted = true,
                         std::chrono::milliseconds uncounted_limit = std::chrono::milliseconds::zero())
            : time_(time), counted_(counted), uncounted_limit_(uncounted_limit), started_(Clock::now()) {}
        ~Counted() {
            if (counted_) time_.left_ -= Clock::now() - started_;
        }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        Clock::time_point deadline() const { return started_ + (counted_ ? time_.left_ : Clock::duration(uncounted_limit_)); }
        Clock::duration elapsed() const { return Clock::now() - started_; }

    private:
        CallTime& time_;
        bool counted_;
        std::chrono::milliseconds uncounted_limit_;
        Clock::time_point started_;
    };

private:
    std::chrono::milliseconds limit_;
    Clock::duration left_;
    bool displaced_ = false;
    bool start_uncounted_ = false;
};

}  // namespace tavro::host
