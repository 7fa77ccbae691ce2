// The worker's sandbox: entered once start-up is done (libraries loaded,
// models built) and before the first file is read. It cannot be left.
#pragma once

#include <cstdint>

namespace tavro::worker {

struct SandboxLimits {
    std::uint64_t address_space_bytes;  // RLIMIT_AS
    std::uint64_t open_descriptors;     // RLIMIT_NOFILE: every descriptor number stays below it
};

// Applies, in this order, the resource limits, no_new_privs, Landlock
// without filesystem rights (where the kernel has it) and the seccomp
// allowlist, to every thread of the process. Returns the
// protocol::SandboxLayer bits of the layers that hold; a layer the
// kernel refuses is left out, the others still apply.
std::uint32_t enter_sandbox(const SandboxLimits& limits);

}  // namespace tavro::worker
