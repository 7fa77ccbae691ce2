// Calls share the worker; a call retried after its worker died has it alone.
#pragma once

#include <condition_variable>
#include <mutex>

#include "host/backend_namespace.h"

namespace tavro::host {

// A retried call waits until no other call is in flight, and new calls wait
// while retried ones are waiting or running: a worker that dies under a
// retried call died of that call's own file.
class CallGate {
public:
    class Pass {
    public:
        Pass(CallGate& gate, bool alone);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        CallGate& gate_;
        bool alone_;
    };

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int sharing_ = 0;
    int waiting_alone_ = 0;
    bool alone_running_ = false;
};

}  // namespace tavro::host
