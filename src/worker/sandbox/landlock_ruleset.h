// Landlock with no rules: every filesystem right the kernel knows is handled
// and none is granted; from ABI 4 its network rights, from ABI 6 its scopes
// (abstract unix sockets and signals outside the process) too.
#pragma once

namespace tavro::worker {

// The kernel's Landlock ABI version, or 0 when it has none (or it is off).
int landlock_abi_version();

// True when the ruleset holds for every thread of the process: from ABI 8
// it is applied to all threads at once; before that only to the calling
// one, so it holds only in a process that has no other thread yet.
// Needs no_new_privs.
bool restrict_filesystem_access();

}  // namespace tavro::worker
