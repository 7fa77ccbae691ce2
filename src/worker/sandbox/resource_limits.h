// RLIMIT_AS, RLIMIT_NOFILE and RLIMIT_NPROC, soft and hard alike so that they cannot be
// raised again.
#pragma once

#include "worker/sandbox/enter_sandbox.h"

namespace tavro::worker {

// True when both limits hold.
bool apply_resource_limits(const SandboxLimits& limits);

// RLIMIT_NPROC, soft and hard. The kernel counts it per user namespace and
// real uid, and exempts uid 0: so it bounds the worker's own threads only
// in a user namespace of its own and with a uid other than 0. True when it
// holds there.
bool apply_thread_limit(const SandboxLimits& limits, bool own_user_namespace);

}  // namespace tavro::worker
