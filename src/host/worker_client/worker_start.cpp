#include "host/worker_client/worker_start.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string_view>
#include <system_error>

#include "protocol/descriptor_message.h"
#include "protocol/received_message.h"
#include "protocol/worker_messages.h"

extern char** environ;

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

std::string error_text(int error) { return std::system_category().message(error); }

// Between clone and execve only system calls run: the children are copies
// of a threaded process, where a libc lock or a sanitizer's interceptor may
// be held by a thread that did not come along.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    int control;  // the worker's end of the control socket
    int null;
    int launch;   // the intermediate's end of the launch socket
};

// What the intermediate tells the library: the worker's pid (its pidfd
// rides along), or -1 and the errno of the failed clone.
struct LaunchReport {
    pid_t pid = -1;
    int error = 0;
};

[[noreturn]] void exit_now(int status) {
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

[[noreturn]] void run_worker(const ChildPlan& plan) {
    for (int stream = 0; stream <= 2; ++stream) syscall(SYS_dup2, plan.null, stream);
    if (plan.control == protocol::kControlDescriptor) {
        syscall(SYS_fcntl, plan.control, F_SETFD, 0);
    } else {
        syscall(SYS_dup2, plan.control, protocol::kControlDescriptor);
    }
    syscall(SYS_close_range, protocol::kControlDescriptor + 1, ~0u, 0);
    // Ignored signals would stay ignored across execve; handlers are reset by it.
    const KernelSigaction by_default{SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal < 65; ++signal) syscall(SYS_rt_sigaction, signal, &by_default, nullptr, 8);
    const unsigned long no_signals = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, 8);
    syscall(SYS_execve, plan.program, plan.argv, plan.envp);
    // The library tells this 4-byte errno from the worker's first message by its size.
    const int error = errno;
    syscall(SYS_write, protocol::kControlDescriptor, &error, sizeof error);
    exit_now(127);
}

// The child's pid (0 in the child), or -1 with errno set. Exit signal 0.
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

[[noreturn]] void run_intermediate(const ChildPlan& plan) {
    // Whatever the worker does, no signal runs the host's handlers in this copy.
    const unsigned long every_signal = ~0ul;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &every_signal, nullptr, 8);
    int pidfd = -1;
    const long pid = clone_with_pidfd(&pidfd);
    if (pid == 0) run_worker(plan);
    LaunchReport report;
    report.pid = static_cast<pid_t>(pid);
    report.error = pid < 0 ? errno : 0;
    // The worker's pidfd rides along; a failed clone sends the report alone.
    const protocol::DescriptorMessage message(&report, sizeof report, {pid > 0 ? pidfd : -1});
    syscall(SYS_sendmsg, plan.launch, message.get(), MSG_NOSIGNAL);
    exit_now(0);
}

bool is_sanitizer_option(std::string_view entry) {
    for (std::string_view name : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=", "TSAN_OPTIONS="})
        if (entry.substr(0, name.size()) == name) return true;
    return false;
}

// A pair of close-on-exec SOCK_SEQPACKET sockets above the standard streams.
bool socket_pair(protocol::OwnedFd& first, protocol::OwnedFd& second) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    first = protocol::keep_above_standard_streams(ends[0]);
    second = protocol::keep_above_standard_streams(ends[1]);
    return first && second;
}

}  // namespace

std::variant<StartedProcess, std::string> start_worker_process(const std::filesystem::path& program,
                                                               const std::vector<std::string>& arguments) {
    if (access(program.c_str(), X_OK) != 0) {
        const int error = errno;
        return "the worker program " + program.string() + " cannot be run: " + error_text(error);
    }
    protocol::OwnedFd ours, theirs, launch_ours, launch_theirs;
    if (!socket_pair(ours, theirs) || !socket_pair(launch_ours, launch_theirs))
        return "no socket for the worker: " + error_text(errno);
    const protocol::OwnedFd null = protocol::keep_above_standard_streams(open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!null) return "no descriptor for the worker: " + error_text(errno);

    // Everything the children use is made here, before the clone.
    std::vector<std::string> argument_text = {program.string()};
    argument_text.insert(argument_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argument_text) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (is_sanitizer_option(*entry)) envp.push_back(*entry);
    envp.push_back(nullptr);
    const ChildPlan plan{argument_text[0].c_str(), argv.data(), envp.data(), theirs.get(), null.get(),
                         launch_theirs.get()};

    int raw_pidfd = -1;
    const long intermediate = clone_with_pidfd(&raw_pidfd);
    if (intermediate == 0) run_intermediate(plan);
    if (intermediate < 0) return "the worker process cannot be made: " + error_text(errno);
    {
        // It ends at once; until then this thread waits.
        const protocol::OwnedFd intermediate_pidfd(raw_pidfd);
        siginfo_t info{};
        int waited;
        do {
            waited = waitid(static_cast<idtype_t>(3 /* P_PIDFD */), static_cast<id_t>(raw_pidfd), &info,
                            WEXITED | __WALL);
        } while (waited != 0 && errno == EINTR);
        if (waited != 0) {
            do {
                waited = waitid(P_PID, static_cast<id_t>(intermediate), &info, WEXITED | __WALL);
            } while (waited != 0 && errno == EINTR);
        }
    }

    LaunchReport report;
    protocol::ReceivedMessage received =
        protocol::receive_message(launch_ours.get(), std::as_writable_bytes(std::span(&report, 1)), MSG_DONTWAIT);
    StartedProcess started;
    if (received.descriptors.size() == 1)
        started.pidfd = protocol::keep_above_standard_streams(received.descriptors[0].release());
    const bool reported = received.size == static_cast<ssize_t>(sizeof report);
    if (!reported || report.pid <= 0 || !started.pidfd)
        return "the worker process cannot be made: " + error_text(reported && report.error != 0 ? report.error : EAGAIN);
    started.pid = report.pid;
    started.control = std::move(ours);
    return started;
}

}  // namespace tavro::host
