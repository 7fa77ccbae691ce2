#include "host/worker_client/worker_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

constexpr idtype_t kByPidfd = static_cast<idtype_t>(3);  // P_PIDFD

// Whether the pidfd turned readable (its process ended) within `ms`.
bool ended_within(int pidfd, int ms) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    do ready = poll(&ended, 1, ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

WorkerProcess::WorkerProcess(StartedProcess started, const protocol::WorkerReady& ready)
    : control_(std::move(started.control)),
      pidfd_(std::move(started.pidfd)),
      control_identity_(DescriptorIdentity::of(control_.get())),
      pidfd_identity_(DescriptorIdentity::of(pidfd_.get())),
      pid_(started.pid),
      ready_(ready) {}

WorkerProcess::~WorkerProcess() {
    // Descriptors the host has taken over are the host's to close.
    abandon();
    if (pidfd_) has_ended();
}

bool WorkerProcess::still_ours() const {
    return control_ && pidfd_ && control_identity_.still_names(control_.get()) &&
           pidfd_identity_.still_names(pidfd_.get());
}

void WorkerProcess::abandon() {
    if (control_ && !control_identity_.still_names(control_.get())) static_cast<void>(control_.release());
    if (pidfd_ && !pidfd_identity_.still_names(pidfd_.get())) static_cast<void>(pidfd_.release());
}

bool WorkerProcess::has_ended() {
    // A pidfd number the host has taken is never polled or waited on: the
    // worker counts as gone.
    if (!pidfd_ || !pidfd_identity_.still_names(pidfd_.get())) return true;
    if (!ended_within(pidfd_.get(), 0)) return false;
    reap_if_inherited();
    return true;
}

void WorkerProcess::kill() {
    if (!pidfd_ || !pidfd_identity_.still_names(pidfd_.get())) return;
    // The pidfd names this process alone, even once its pid is taken by another.
    if (syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0 && errno == ENOSYS &&
        !has_ended())
        ::kill(pid_, SIGKILL);  // valgrind 3.19 knows no pidfd_send_signal
    if (ended_within(pidfd_.get(), 1000)) reap_if_inherited();
}

void WorkerProcess::reap_if_inherited() {
    // Only the host's own child can be waited for: ECHILD otherwise, and
    // never any other child of the host's.
    siginfo_t info{};
    int waited;
    do waited = waitid(kByPidfd, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG | __WALL);
    while (waited != 0 && errno == EINTR);
}

void WorkerProcess::close_inherited() {
    control_ = protocol::OwnedFd();
    pidfd_ = protocol::OwnedFd();
}

}  // namespace tavro::host
