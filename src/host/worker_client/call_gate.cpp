/*
 * A readers-writer lock that prefers the writer, held from a Pass's construction to its
 * destruction.
 */
#include "host/worker_client/call_gate.h"

#include "host/backend_namespace.h"

namespace tavro::host {

CallGate::Pass::Pass(CallGate& gate, bool alone) : gate_(gate), alone_(alone) {
    std::unique_lock hold(gate_.lock_);
    if (alone_) {
        // Counted before the wait, so a steady stream of sharing passes cannot starve this one.
        ++gate_.waiting_alone_;
        gate_.changed_.wait(hold, [&] { return gate_.sharing_ == 0 && !gate_.alone_running_; });
        --gate_.waiting_alone_;
        gate_.alone_running_ = true;
    } else {
        gate_.changed_.wait(hold, [&] { return gate_.waiting_alone_ == 0 && !gate_.alone_running_; });
        ++gate_.sharing_;
    }
}

CallGate::Pass::~Pass() {
    {
        const std::lock_guard hold(gate_.lock_);
        if (alone_) {
            gate_.alone_running_ = false;
        } else {
            --gate_.sharing_;
        }
    }
    // Both kinds wait on this condition; waking just one could pick a pass that is still blocked.
    gate_.changed_.notify_all();
}

}  // namespace tavro::host
