// The worker's seccomp filter: the system calls a decoding, detecting
// worker makes, and nothing that reaches beyond the descriptors it was given.
#pragma once

#include <cstdint>

namespace tavro::worker {

// Loads the filter on every thread of the process (TSYNC). True when it
// holds. Needs no_new_privs. Every descriptor the worker holds is below
// `descriptor_limit` (its RLIMIT_NOFILE).
bool install_syscall_allowlist(std::uint64_t descriptor_limit);

}  // namespace tavro::worker
