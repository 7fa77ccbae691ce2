// The host's side of the worker: one worker per process, started at the
// first call, shared by every calling thread, replaced when it ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/worker_messages.h"

#include "host/backend_namespace.h"

namespace tavro::host {

// The reply, or `failure` with the reason for the call's diagnostic line.
struct WorkerAnswer {
    std::optional<protocol::Reply> reply;
    std::string failure;
};

// One request on the image file's descriptor: its image count and faces.
// Runs on the calling thread, which waits only on its own sockets and for
// room in the worker; the call's time is counted as WorkerLimits::call
// says. A call whose worker dies under it is tried again once, alone, on a
// new worker; a worker leaving idle costs no retry.
WorkerAnswer ask_worker(int image_file);

struct WorkerSummary {
    pid_t pid = -1;
    std::uint32_t sandbox_layers = 0;
    int in_service = 0;  // requests sent to it and not yet answered
};
// This process's current worker, when one runs.
std::optional<WorkerSummary> current_worker();

}  // namespace tavro::host
