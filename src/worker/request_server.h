// The worker's serve loop: requests off the control socket, answered on a
// fixed set of threads.
#pragma once

#include <chrono>

namespace tavro::worker {

struct ServeLimits {
    // Requests answered at once: the detector's most detections at once and
    // two more, so that counting a file never waits behind detections.
    int serving_threads = 6;
    int waiting_requests = 4;  // taken off the socket, not yet being answered
    // No request for this long ends the loop. A new worker is ready after
    // 1-2.5 s (2.5-5 s of CPU building its models) and an idle one holds
    // ~170 MB: a host working through a folder keeps its worker, one that
    // pauses for half a minute gets the memory back.
    std::chrono::milliseconds idle_limit{30000};
};

struct ServeEnd {
    enum class Reason {
        ended,   // end of file on the control socket: the library is gone
        idle,    // no request within the idle limit; every request taken was answered
        failed,  // the control socket failed, or no serving thread could start
    };
    Reason reason = Reason::failed;
    int unanswered = 0;  // requests still being answered (only when ended or failed)
};

// Serves requests from `control` until one of the ends above. A worker that
// goes idle shuts the socket's reading side first, so that a request sent
// after that fails at the library's send rather than waiting for an answer
// that never comes; requests already sent are answered before it returns.
ServeEnd serve_requests(int control, const ServeLimits& limits);

}  // namespace tavro::worker
