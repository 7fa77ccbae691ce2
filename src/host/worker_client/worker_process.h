// One running worker: its control socket, its pidfd and what it said when ready.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>

#include "host/worker_client/descriptor_identity.h"
#include "host/worker_client/worker_start.h"
#include "protocol/worker_messages.h"

#include "host/backend_namespace.h"

namespace tavro::host {

// The worker is not the host's child (see start_worker_process): it ends by
// itself at end of file on its control socket, and init reaps it. A host
// that is PID 1 or a subreaper inherits it: the library then reaps it
// itself once it has ended, through its pidfd, and nothing else.
class WorkerProcess {
public:
    WorkerProcess(StartedProcess started, const protocol::WorkerReady& ready);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    int control() const { return control_.get(); }
    pid_t pid() const { return pid_; }
    std::uint32_t sandbox_layers() const { return ready_.layers; }
    // Requests it answers at once: the library sends no more than that.
    int serving() const { return static_cast<int>(ready_.serving); }

    // Whether both descriptors still name what the library made. A host
    // may have closed them and opened files of its own on their numbers.
    bool still_ours() const;
    // Forgets the descriptors the host took, which are never closed or
    // written to; those still ours stay. A worker whose control socket the
    // host closed sees end of file on it and ends.
    void abandon();
    bool has_ended();
    // SIGKILL, then the wait for its end (at most a second).
    void kill();
    // In a forked child: closes the descriptors it inherited, leaving the
    // parent's worker to the parent.
    void close_inherited();

    // Guarded by the client's lock: since when it has had each call in
    // service (by ticket, oldest first), and the call it was killed for
    // when one of them overran (0: none).
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> in_service;
    std::uint64_t killed_for = 0;

private:
    // Reaps the worker when the host inherited it and it has ended.
    void reap_if_inherited();

    protocol::OwnedFd control_;
    protocol::OwnedFd pidfd_;
    DescriptorIdentity control_identity_;
    DescriptorIdentity pidfd_identity_;
    pid_t pid_;
    protocol::WorkerReady ready_;
};

}  // namespace tavro::host
