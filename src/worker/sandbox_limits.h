// The worker's resource limits inside its sandbox.
#pragma once

#include "worker/sandbox/enter_sandbox.h"

namespace tavro::worker {

// Address space: the serving worker with its threads and models takes
// about N MB; the rest is room for the largest image the pixel limits let
// through. Descriptors: ...
inline constexpr SandboxLimits kSandboxLimits{std::uint64_t{4} << 30, 256};

}  // namespace tavro::worker
