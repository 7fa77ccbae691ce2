#include "host/worker_client/worker_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "host/backend_namespace.h"

namespace tavro::host {

WorkerProcess::WorkerProcess(StartedProcess started, std::uint32_t sandbox_layers)
    : control_(std::move(started.control)),
      pidfd_(std::move(started.pidfd)),
      pid_(started.pid),
      sandbox_layers_(sandbox_layers) {}

bool WorkerProcess::has_ended() const {
    if (!pidfd_) return true;
    // A pidfd turns readable when its process has ended.
    pollfd ended{pidfd_.get(), POLLIN, 0};
    int ready;
    do ready = poll(&ended, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void WorkerProcess::kill() const {
    if (!pidfd_) return;
    // The pidfd names this process alone, even once its pid is taken by another.
    if (syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0 && errno == ENOSYS &&
        !has_ended())
        ::kill(pid_, SIGKILL);  // valgrind 3.19 knows no pidfd_send_signal
}

void WorkerProcess::close_inherited() {
    control_ = protocol::OwnedFd();
    pidfd_ = protocol::OwnedFd();
}

}  // namespace tavro::host
