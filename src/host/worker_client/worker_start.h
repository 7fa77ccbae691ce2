// Starting the worker program as a process the host never notices.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "protocol/descriptors.h"

#include "host/backend_namespace.h"

namespace tavro::host {

struct StartedProcess {
    protocol::OwnedFd control;  // the library's end of the control socket
    protocol::OwnedFd pidfd;    // the worker's pidfd
    pid_t pid = -1;
};

// Starts `program` with `arguments`, its end of a fresh control socket as
// descriptor 3, an empty sealed memfd as its standard streams (reads give
// end of file, writes fail; no /dev needed), no other descriptor of the
// host's, default signal dispositions, an empty signal mask, its soft
// address-space limit raised to the hard one and an environment of the
// sanitizer runtimes' options alone. A host whose hard address-space limit
// is below what the worker needs is told so at once.
//
// The kernel turns the exit signal of a child that has called execve back
// into SIGCHLD, so the worker is not the host's child: a short-lived
// intermediate (clone3 with exit signal 0, which never calls execve) makes
// it, hands its pidfd over and ends at once; the library reaps the
// intermediate through its pidfd (no waitpid(-1) sees a child with exit
// signal 0), and the worker, orphaned, belongs to init or the nearest
// subreaper. No SIGCHLD reaches the host for either. clone stands in where
// clone3 is refused (as under valgrind). The intermediate lets the worker
// go only once the library holds its pidfd; otherwise (a host out of
// descriptors) it kills and reaps it, so that no worker runs untracked.
// Returns the reason when it fails.
std::variant<StartedProcess, std::string> start_worker_process(const std::filesystem::path& program,
                                                               const std::vector<std::string>& arguments);

}  // namespace tavro::host
