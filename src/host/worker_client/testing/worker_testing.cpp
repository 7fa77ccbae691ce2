// The worker client's settings as the tests' build has them: set by the
// test, read by the client. Stands in for worker_settings.cpp.
#include "host/worker_client/testing/worker_testing.h"

#include <mutex>

#include "host/worker_client/worker_client.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

struct Settings {
    std::mutex lock;
    WorkerLimits limits;
    std::filesystem::path program;
};

// Never destroyed: a call may still read it while exit() destroys statics.
Settings& settings() {
    static auto* const held = new Settings;
    return *held;
}

}  // namespace

WorkerLimits worker_limits() {
    const std::lock_guard hold(settings().lock);
    return settings().limits;
}

std::optional<std::filesystem::path> worker_program_override() {
    const std::lock_guard hold(settings().lock);
    if (settings().program.empty()) return std::nullopt;
    return settings().program;
}

void worker_testing::set_limits(const WorkerLimits& limits) {
    const std::lock_guard hold(settings().lock);
    settings().limits = limits;
}

void worker_testing::use_worker_program(const std::filesystem::path& path) {
    const std::lock_guard hold(settings().lock);
    settings().program = path;
}

std::optional<worker_testing::RunningWorker> worker_testing::running_worker() {
    const std::optional<WorkerSummary> worker = current_worker();
    if (!worker) return std::nullopt;
    return RunningWorker{worker->pid, worker->sandbox_layers, worker->in_service};
}

}  // namespace tavro::host
