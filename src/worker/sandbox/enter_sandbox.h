// The worker's sandbox, entered in two steps: the namespaces and the host
// watcher while the process has one thread, then, once start-up has loaded
// what it reads from files, the rest, before any thread of its own starts
// and before the first file is read. It cannot be left.
#pragma once

#include <cstdint>

#include "worker/sandbox/namespaces.h"

namespace tavro::worker {

struct SandboxLimits {
    std::uint64_t address_space_bytes;  // RLIMIT_AS
    std::uint64_t open_descriptors;     // RLIMIT_NOFILE: every descriptor number stays below it
    std::uint64_t threads;              // RLIMIT_NPROC: the worker's threads and its watcher
};

struct IsolatedProcess {
    Namespaces namespaces;
    bool watched = false;  // the host watcher runs
};

// The first step, while the process has one thread: leaves root, enters the
// namespaces the kernel allows (enter_namespaces), then forks the host
// watcher on `control`. Files stay readable.
IsolatedProcess isolate_process(int control);

// The second step: the resource limits (the thread limit only in the
// worker's own user namespace), the empty root, no capabilities on the
// calling thread, no_new_privs, Landlock without filesystem rights (where
// the kernel has it) and the seccomp allowlist, the last two on every
// thread. Returns the protocol::SandboxLayer bits of the layers that hold,
// those of `isolated` among them; a layer the kernel refuses is left out,
// the others still apply.
std::uint32_t enter_sandbox(const SandboxLimits& limits, const IsolatedProcess& isolated);

}  // namespace tavro::worker
