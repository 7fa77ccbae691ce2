#include "worker_start_up.h"

#include "decoders_loaded_ahead.h"
#include "worker/faces/detection_threads.h"
#include "worker/sandbox/enter_sandbox.h"
#include "worker/sandbox_limits.h"

namespace tavro::worker {

std::optional<std::uint32_t> start_up() {
    try {
        DetectionThreads::shared();
    } catch (...) {
        return std::nullopt;
    }
    load_decoders_ahead();
    return enter_sandbox(kSandboxLimits);
}

}  // namespace tavro::worker
