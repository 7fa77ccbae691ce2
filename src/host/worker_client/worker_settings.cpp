/*
 * Supplies the default limits and no override, so worker_program_path goes on to look beside the
 * library.
 */
#include "host/worker_client/worker_settings.h"

#include "host/backend_namespace.h"

namespace tavro::host {

WorkerLimits worker_limits() { return {}; }

std::optional<std::filesystem::path> worker_program_override() { return std::nullopt; }

}  // namespace tavro::host
