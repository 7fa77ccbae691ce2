// What the worker client is set to: its limits and which worker program it
// starts. The library's build has the defaults below and the compiled-in
// program; the tests' build (testing/worker_testing.cpp, never in the
// library) lets a test set both.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "host/backend_namespace.h"

namespace tavro::host {

struct WorkerLimits {
    // A call's time: what it waits for a worker's start, and each of its
    // requests from when the worker has it in service to the reply, summed
    // over its retries and refusals. Time waiting for room in the worker
    // (other calls being answered) does not count. A call in service past
    // it is stuck: it fails, its worker is killed.
    std::chrono::milliseconds call{60'000};
    // From a start to WorkerReady (models built, sandbox entered), within the call's own time.
    std::chrono::milliseconds start{60'000};
    // The worker's own idle time before it exits; zero leaves it the worker's choice (30 s).
    std::chrono::milliseconds idle{0};
};

WorkerLimits worker_limits();

// The program to start instead of the compiled-in one, when one is set.
std::optional<std::filesystem::path> worker_program_override();

}  // namespace tavro::host
