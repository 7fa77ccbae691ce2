#include "worker_start_up.h"

#include "platform/linux/face_search/detection_threads.h"

namespace tavro::worker {

std::optional<std::uint32_t> start_up() {
    try {
        platform::linux_backend::DetectionThreads::shared();
    } catch (...) {
        return std::nullopt;
    }
    return 0u;
}

}  // namespace tavro::worker
