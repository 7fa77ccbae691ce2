// The worker's seccomp filter: the system calls a decoding, detecting
// worker makes, and nothing that reaches beyond the descriptors it was given.
#pragma once

#include <cstdint>

namespace tavro::worker {

// Where a path the worker names would resolve: nowhere in its empty root,
// or in the host's filesystem where it has none.
enum class PathsResolve { nowhere, in_the_host_filesystem };

// Loads the filter on every thread of the process (TSYNC). True when it
// holds. Needs no_new_privs. Every descriptor the worker holds is below
// `descriptor_limit` (its RLIMIT_NOFILE).
bool install_syscall_allowlist(std::uint64_t descriptor_limit, PathsResolve paths);

}  // namespace tavro::worker
