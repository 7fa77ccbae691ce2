// Landlock with no rules: every filesystem right the kernel knows is handled
// and none is granted; from ABI 4 its network rights, from ABI 6 its scopes
// (abstract unix sockets and signals outside the process) too.
#pragma once

namespace tavro::worker {

// The kernel's Landlock ABI version, or 0 when it has none (or it is off).
int landlock_abi_version();

// How the ruleset reaches the process's other threads: from ABI 8 the
// kernel restricts them all at once (TSYNC); before, each thread restricts
// itself, from a signal handler, as glibc changes every thread's uid (it
// does not hold when a thread blocks that signal for good, as a sanitizer
// runtime's own thread does).
enum class ThreadReach { all_at_once_where_the_kernel_can, one_by_one };

// True when the ruleset holds for every thread of the process. Needs
// no_new_privs on the calling thread (the others set it in their handler).
bool restrict_filesystem_access(ThreadReach reach = ThreadReach::all_at_once_where_the_kernel_can);

}  // namespace tavro::worker
