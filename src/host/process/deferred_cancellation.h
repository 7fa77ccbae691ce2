// Holds off pthread_cancel of the calling thread while the library works.
#pragma once

#include <pthread.h>

#include "host/backend_namespace.h"

namespace tavro::host {

// A call waits at the gate to the worker, on its sockets and for its start,
// and opens and closes files: all cancellation points. A thread unwound from
// there would leave the gate's counts wrong and the worker's state half-used
// for every other thread; one acting in a destructor that closes a file
// ends the process in std::terminate. So a host's cancellation waits until
// the work is over: act_on_cancellation() then lets it happen on the way
// out, where nothing is held.
class DeferredCancellation {
public:
    DeferredCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~DeferredCancellation() { pthread_setcancelstate(previous_, nullptr); }
    DeferredCancellation(const DeferredCancellation&) = delete;
    DeferredCancellation& operator=(const DeferredCancellation&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

// A cancellation that was held off ends the thread here, as a forced unwind
// that passes out through the caller (a cancellation point of its own).
inline void act_on_cancellation() { pthread_testcancel(); }

}  // namespace tavro::host
