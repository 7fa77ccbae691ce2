// The host's side of the worker: one worker per process, started at the
// first call, shared by every calling thread, replaced when it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/worker_messages.h"

#include "host/backend_namespace.h"

namespace tavro::host {

struct WorkerLimits {
    // From the request to the reply; a call over it is stuck: its worker is
    // killed, it fails, the others in flight are tried again.
    std::chrono::milliseconds call{60'000};
    // From the start to WorkerReady (models built, sandbox entered).
    std::chrono::milliseconds start{60'000};
    // The worker's own idle time before it exits; zero leaves it the worker's choice.
    std::chrono::milliseconds idle{0};
};

// The reply, or `failure` with the reason for the call's diagnostic line.
struct WorkerAnswer {
    std::optional<protocol::Reply> reply;
    std::string failure;
};

// One request on the image file's descriptor. A call whose worker dies is
// tried again once, alone, on a new worker; a worker leaving idle costs no
// retry. Runs on the calling thread; it waits only on its own sockets.
WorkerAnswer ask_worker(protocol::RequestKind kind, int image_file);

namespace worker_testing {
struct RunningWorker {
    pid_t pid = -1;
    std::uint32_t sandbox_layers = 0;
};
// Shorter limits for the fault cases; the defaults are what hosts get.
void set_limits(const WorkerLimits& limits);
// This process's current worker, when one runs.
std::optional<RunningWorker> running_worker();
}  // namespace worker_testing

}  // namespace tavro::host
