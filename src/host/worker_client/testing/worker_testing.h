// Hooks of the tests' build of the worker client (never in the library):
// shorter limits, another worker program, the running worker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "host/worker_client/worker_settings.h"

#include "host/backend_namespace.h"

namespace tavro::host::worker_testing {

// Shorter limits for the fault cases; {} goes back to what hosts get.
void set_limits(const WorkerLimits& limits);

// Tests that link the library's objects into their own program have no
// library file to start from: they name the worker. Empty goes back to the
// compiled-in rule.
void use_worker_program(const std::filesystem::path& path);

struct RunningWorker {
    pid_t pid = -1;
    std::uint32_t sandbox_layers = 0;
    int in_service = 0;  // calls sent to it and not yet answered: a sync point for tests
};
// This process's current worker, when one runs.
std::optional<RunningWorker> running_worker();

}  // namespace tavro::host::worker_testing
