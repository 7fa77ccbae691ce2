// A call's time, counted only while the call waits on the worker for
// itself: a start, or one of its requests in service.
#pragma once

#include <algorithm>
#include <chrono>

#include "host/backend_namespace.h"

namespace tavro::host {

class CallTime {
public:
    using Clock = std::chrono::steady_clock;

    explicit CallTime(std::chrono::milliseconds limit) : left_(limit) {}

    bool spent() const { return left_ <= Clock::duration::zero(); }
    // A call displaced by another's overrun (its worker killed under it)
    // may finish on a new worker: it has at least `floor` left, once.
    void grant_at_least(std::chrono::milliseconds floor) {
        if (granted_) return;
        granted_ = true;
        left_ = std::max<Clock::duration>(left_, floor);
    }

    // Counts while it lives; `deadline` is when the call's time runs out.
    class Counted {
    public:
        explicit Counted(CallTime& time) : time_(time), started_(Clock::now()) {}
        ~Counted() { time_.left_ -= Clock::now() - started_; }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        Clock::time_point deadline() const { return started_ + time_.left_; }
        Clock::duration elapsed() const { return Clock::now() - started_; }

    private:
        CallTime& time_;
        Clock::time_point started_;
    };

private:
    Clock::duration left_;
    bool granted_ = false;
};

}  // namespace tavro::host
