#include "platform/linux/worker_client/worker_start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/linux/worker_protocol/worker_messages.h"

extern char** environ;

namespace tavro::platform::linux_backend {
namespace {

std::string error_text(int error) { return std::system_category().message(error); }

// The kernel's own sigaction, so that the child calls no libc or sanitizer
// wrapper between clone and execve: only system calls are safe in a copy of
// a threaded process.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

struct ChildPlan {
    const char* program;
    char* const* argv;
    int control;
    int null;
};

[[noreturn]] void run_child(const ChildPlan& plan) {
    for (int stream = 0; stream <= 2; ++stream) syscall(SYS_dup2, plan.null, stream);
    if (plan.control == worker_protocol::kControlDescriptor) {
        syscall(SYS_fcntl, plan.control, F_SETFD, 0);
    } else {
        syscall(SYS_dup2, plan.control, worker_protocol::kControlDescriptor);
    }
    syscall(SYS_close_range, worker_protocol::kControlDescriptor + 1, ~0u, 0);
    // Ignored signals would stay ignored across execve; handlers are reset by it anyway.
    const KernelSigaction by_default{SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal < 65; ++signal) syscall(SYS_rt_sigaction, signal, &by_default, nullptr, 8);
    const unsigned long no_signals = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, 8);
    syscall(SYS_execve, plan.program, plan.argv, environ);
    // The reason goes to the library on the control socket; it tells a
    // 4-byte errno from the worker's first message by its size.
    const int error = errno;
    syscall(SYS_write, worker_protocol::kControlDescriptor, &error, sizeof error);
    syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// The child's pid (0 in the child), or -1 with errno set.
long clone_with_pidfd(int* pidfd) {
    clone_args args{};
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<std::uintptr_t>(pidfd);
    args.exit_signal = 0;
    const long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return pid;
    // clone's argument order on x86-64: flags, stack, parent tid (the pidfd), child tid, tls.
    return syscall(SYS_clone, CLONE_PIDFD, nullptr, pidfd, nullptr, nullptr);
}

}  // namespace

std::variant<StartedProcess, std::string> start_worker_process(const std::filesystem::path& program) {
    if (access(program.c_str(), X_OK) != 0) {
        const int error = errno;
        return "the worker program " + program.string() + " cannot be run: " + error_text(error);
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return "no socket for the worker: " + error_text(errno);
    OwnedFd ours = keep_above_standard_streams(ends[0]);
    OwnedFd theirs = keep_above_standard_streams(ends[1]);
    OwnedFd null = keep_above_standard_streams(open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!ours || !theirs || !null) return "no descriptors for the worker: " + error_text(errno);

    const std::string program_text = program.string();
    char* const argv[] = {const_cast<char*>(program_text.c_str()), nullptr};
    const ChildPlan plan{program_text.c_str(), argv, theirs.get(), null.get()};
    int raw_pidfd = -1;
    const long pid = clone_with_pidfd(&raw_pidfd);
    if (pid == 0) run_child(plan);
    if (pid < 0) return "the worker process cannot be made: " + error_text(errno);

    StartedProcess started;
    started.pid = static_cast<pid_t>(pid);
    started.pidfd = keep_above_standard_streams(raw_pidfd);
    started.control = std::move(ours);
    if (!started.pidfd) {
        // Without its pidfd the child cannot be waited for safely: end it now.
        kill(started.pid, SIGKILL);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | __WALL);
        return "no descriptor for the worker process: " + error_text(errno);
    }
    return started;
}

}  // namespace tavro::platform::linux_backend
