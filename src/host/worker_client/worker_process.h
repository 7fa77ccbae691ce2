// One running worker: its control socket and its pidfd.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "host/worker_client/worker_start.h"

#include "host/backend_namespace.h"

namespace tavro::host {

// The worker is not the host's child (see start_worker_process): it ends by
// itself at end of file on its control socket, and init reaps it.
class WorkerProcess {
public:
    WorkerProcess(StartedProcess started, std::uint32_t sandbox_layers);
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    int control() const { return control_.get(); }
    pid_t pid() const { return pid_; }
    std::uint32_t sandbox_layers() const { return sandbox_layers_; }

    bool has_ended() const;
    void kill() const;
    // In a forked child: closes the descriptors it inherited, leaving the
    // parent's worker to the parent.
    void close_inherited();

private:
    protocol::OwnedFd control_;
    protocol::OwnedFd pidfd_;
    pid_t pid_;
    std::uint32_t sandbox_layers_;
};

}  // namespace tavro::host
