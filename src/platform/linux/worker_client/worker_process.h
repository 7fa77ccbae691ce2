// One running worker: its control socket, its process and how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/linux/worker_client/worker_start.h"

namespace tavro::platform::linux_backend {

struct WorkerEnding {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // exit status, or the signal's number
    bool idle_exit() const { return exited && code == 0; }
};

class WorkerProcess {
public:
    WorkerProcess(StartedProcess started, std::uint32_t sandbox_layers);
    // Closes the control socket and reaps the process, killing it first if
    // it still runs. In a forked child, where it is not the caller's child,
    // only the inherited descriptors are closed.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    int control() const { return control_.get(); }
    pid_t pid() const { return pid_; }
    std::uint32_t sandbox_layers() const { return sandbox_layers_; }

    // How the process ended, waiting for it up to `limit`; nullopt while it runs.
    std::optional<WorkerEnding> wait_for_end(std::chrono::milliseconds limit);
    bool has_ended() { return wait_for_end(std::chrono::milliseconds(0)).has_value(); }
    void kill();
    // In a forked child: closes the descriptors it inherited, leaving the
    // parent's worker to the parent.
    void close_inherited();

private:
    OwnedFd control_;
    OwnedFd pidfd_;
    pid_t pid_;
    pid_t parent_;  // the process that started it, the only one that may reap it
    std::uint32_t sandbox_layers_;
    std::mutex lock_;
    std::optional<WorkerEnding> ending_;
};

}  // namespace tavro::platform::linux_backend
