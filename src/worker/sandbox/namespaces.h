// The worker's own user, IPC, network and mount namespaces and its empty
// root, each where the kernel allows it, as image loaders are run under
// bubblewrap. Namespaces belong to a thread: they are entered while the
// process has one.
#pragma once

#include <cstdint>

namespace tavro::worker {

struct Namespaces {
    std::uint32_t layers = 0;  // protocol::SandboxLayer bits of the namespaces entered
    bool own_mount_namespace = false;
};

// Makes "/" the working directory, leaves root (a worker started as root
// becomes nobody: the kernel exempts uid 0 from RLIMIT_NPROC, and the worker
// needs none of root's files), then enters a user namespace with its uid and
// gid mapped to themselves, and IPC, network and mount namespaces of its
// own; each that the kernel refuses is left out. Files stay readable.
// Call it while the process has one thread.
Namespaces enter_namespaces();

// Makes an empty, read-only tmpfs the root of the worker's own mount
// namespace and detaches the old root, for every thread: no path resolves
// to a file any more. False when it could not (never in a mount namespace
// that is not the worker's own).
bool enter_empty_root(const Namespaces& namespaces);

}  // namespace tavro::worker
