// fstat for a process whose paths still resolve in the host's filesystem:
// the seccomp filter traps every newfstatat (glibc's fstat is one, with an
// empty path), and a SIGSYS handler answers it with the fstat system call
// for an empty path and AT_EMPTY_PATH, EACCES otherwise. The kernel never
// runs a newfstatat, so no path is looked up whatever the caller's memory
// holds.
#pragma once

namespace tavro::worker {

// Installs the handler; true when it is in place. The filter must then trap
// newfstatat (SCMP_ACT_TRAP).
bool install_descriptor_stat_trap();

}  // namespace tavro::worker
