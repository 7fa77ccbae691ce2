#include "platform/linux/worker_client/worker_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tavro::platform::linux_backend {
namespace {

// P_PIDFD from the kernel's header; glibc 2.36's idtype_t does not name it.
constexpr idtype_t kByPidfd = static_cast<idtype_t>(3);

}  // namespace

WorkerProcess::WorkerProcess(StartedProcess started, std::uint32_t sandbox_layers)
    : control_(std::move(started.control)),
      pidfd_(std::move(started.pidfd)),
      pid_(started.pid),
      parent_(getpid()),
      sandbox_layers_(sandbox_layers) {}

WorkerProcess::~WorkerProcess() {
    control_ = OwnedFd();
    if (getpid() != parent_) return;
    if (!has_ended()) {
        kill();
        wait_for_end(std::chrono::hours(1));
    }
}

std::optional<WorkerEnding> WorkerProcess::wait_for_end(std::chrono::milliseconds limit) {
    const std::lock_guard hold(lock_);
    if (ending_) return ending_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The pidfd turns readable when the process has ended.
    for (;;) {
        pollfd ended{pidfd_.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) break;
        if (ready == 0) return std::nullopt;
        if (errno != EINTR) return std::nullopt;
    }
    siginfo_t info{};
    // __WALL: a child with exit signal 0 is a "clone" child to wait().
    int waited = waitid(kByPidfd, static_cast<id_t>(pidfd_.get()), &info, WEXITED | __WALL);
    // valgrind 3.19 knows no pidfd waits; the pid is still this child's,
    // since only this object reaps it.
    if (waited != 0 && (errno == EINVAL || errno == ENOSYS))
        waited = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | __WALL);
    if (waited != 0) {
        // Not ours to reap (a forked child's inheritance): it ended all the same.
        ending_ = WorkerEnding{false, SIGKILL};
        return ending_;
    }
    ending_ = WorkerEnding{info.si_code == CLD_EXITED, info.si_status};
    return ending_;
}

void WorkerProcess::close_inherited() {
    control_ = OwnedFd();
    pidfd_ = OwnedFd();
    ending_ = WorkerEnding{false, SIGKILL};
}

void WorkerProcess::kill() {
    const std::lock_guard hold(lock_);
    // The pidfd names this process alone, even after it ended and its pid
    // was taken by another.
    if (ending_) return;
    if (syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0 && errno == ENOSYS) ::kill(pid_, SIGKILL);
}

}  // namespace tavro::platform::linux_backend
