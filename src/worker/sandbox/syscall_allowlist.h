// The worker's seccomp filter: the system calls a decoding, detecting
// worker makes, and nothing that reaches beyond the descriptors it was given.
#pragma once

namespace tavro::worker {

// Loads the filter on every thread of the process (TSYNC). True when it
// holds. Needs no_new_privs.
bool install_syscall_allowlist();

}  // namespace tavro::worker
