// RLIMIT_AS and RLIMIT_NOFILE, soft and hard alike so that they cannot be
// raised again.
#pragma once

#include "worker/sandbox/enter_sandbox.h"

namespace tavro::worker {

// True when both limits hold.
bool apply_resource_limits(const SandboxLimits& limits);

}  // namespace tavro::worker
