// The namespace layers this kernel grants a process of one thread, for the
// sandbox tests' expectations.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "protocol/worker_messages.h"
#include "worker/sandbox/namespaces.h"

namespace tavro::test {

// Enters them in a forked child of the test (its exit status: the layer
// bits above kResourceLimits) and reports which held there.
inline std::uint32_t namespaces_allowed_here() {
    const pid_t child = fork();
    if (child == 0) {
        const worker::Namespaces entered = worker::enter_namespaces();
        std::uint32_t layers = entered.layers;
        if (worker::enter_empty_root(entered)) layers |= protocol::kEmptyRoot;
        _exit(static_cast<int>(layers >> 4));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status)) << 4 : 0;
}

}  // namespace tavro::test
