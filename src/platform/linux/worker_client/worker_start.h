// Starting the worker program as a child the host never notices.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <variant>

#include "platform/linux/descriptors.h"

namespace tavro::platform::linux_backend {

struct StartedProcess {
    OwnedFd control;  // the library's end of the control socket
    OwnedFd pidfd;    // the child's pidfd
    pid_t pid = -1;
};

// Starts `program` with its end of a fresh control socket as descriptor 3,
// /dev/null as its standard streams, no other descriptor of the host's,
// default signal dispositions and an empty signal mask. The child is made
// with clone3 (clone where clone3 is refused, as under valgrind) with exit
// signal 0 and a pidfd: no SIGCHLD reaches the host for it, and a host's
// waitpid(-1) never reaps it (only __WALL or __WCLONE waits see such a
// child). Returns the reason when it cannot be started.
std::variant<StartedProcess, std::string> start_worker_process(const std::filesystem::path& program);

}  // namespace tavro::platform::linux_backend
