#include "host/worker_client/worker_start.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
#include "protocol/worker_needs.h"

extern char** environ;

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

std::string error_text(int error) { return std::system_category().message(error); }

// A failed clone's reason; EAGAIN there means a limit on processes.
std::string clone_failure(int error) {
    std::string text = "the worker process cannot be made: " + error_text(error);
    if (error == EAGAIN) text += " (the limit on processes: RLIMIT_NPROC, or the cgroup's pids.max)";
    return text;
}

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
    int null;     // the standard streams: an empty, sealed memfd
    int launch;   // the intermediate's end of the launch socket
    int library_ends[2];  // the library's ends of both sockets, closed in the children
    rlimit address_space;  // the worker's: its soft limit raised to the hard one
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
    syscall(SYS_prlimit64, 0, RLIMIT_AS, &plan.address_space, nullptr);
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
    // The library's ends stay with the library alone: its close of the
    // launch socket must reach this process as end of file.
    for (const int end : plan.library_ends) syscall(SYS_close, end);
    int pidfd = -1;
    const long pid = clone_with_pidfd(&pidfd);
    if (pid == 0) run_worker(plan);
    LaunchReport report;
    report.pid = static_cast<pid_t>(pid);
    report.error = pid < 0 ? errno : 0;
    // The worker's pidfd rides along; a failed clone sends the report alone.
    const protocol::DescriptorMessage message(&report, sizeof report, {pid > 0 ? pidfd : -1});
    syscall(SYS_sendmsg, plan.launch, message.get(), MSG_NOSIGNAL);
    if (pid <= 0) exit_now(0);
    // The library answers one byte once it holds the pidfd. Without it (no
    // descriptor left to receive the pidfd in, or the library gone) nobody
    // could track the worker: it ends here, reaped by its parent.
    char kept = 0;
    long got;
    do got = syscall(SYS_recvfrom, plan.launch, &kept, 1, 0, nullptr, nullptr);
    while (got < 0 && errno == EINTR);
    if (got != 1) {
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        syscall(SYS_kill, static_cast<pid_t>(pid), SIGKILL);  // where pidfd_send_signal is unknown
        siginfo_t info{};
        syscall(SYS_waitid, P_PID, static_cast<id_t>(pid), &info, WEXITED | __WALL, nullptr);
    }
    exit_now(0);
}

// A descriptor that reads as empty and refuses writes, for the worker's
// standard streams without /dev, which a host's sandbox may not have.
protocol::OwnedFd empty_stream() {
    protocol::OwnedFd stream =
        protocol::keep_above_standard_streams(memfd_create("tavro-vision-null", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (stream && fcntl(stream.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        return protocol::OwnedFd();
    return stream;
}

std::string mebibytes(rlim_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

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
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) != 0) address_space = {RLIM_INFINITY, RLIM_INFINITY};
    if (address_space.rlim_max != RLIM_INFINITY && address_space.rlim_max < protocol::kWorkerLeastAddressSpace)
        return "the host's address-space limit (RLIMIT_AS, " + mebibytes(address_space.rlim_max) +
               ") is below the " + mebibytes(protocol::kWorkerLeastAddressSpace) + " the worker needs";
    address_space.rlim_cur = address_space.rlim_max;

    protocol::OwnedFd ours, theirs, launch_ours, launch_theirs;
    if (!socket_pair(ours, theirs) || !socket_pair(launch_ours, launch_theirs))
        return "no socket for the worker: " + error_text(errno);
    protocol::OwnedFd null = empty_stream();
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
                         launch_theirs.get(), {ours.get(), launch_ours.get()}, address_space};

    int raw_pidfd = -1;
    const long intermediate = clone_with_pidfd(&raw_pidfd);
    if (intermediate == 0) run_intermediate(plan);
    if (intermediate < 0) return clone_failure(errno);
    const protocol::OwnedFd intermediate_pidfd(raw_pidfd);
    // The children have their copies: these are closed now, so that a host
    // short of descriptors has room for the worker's pidfd, and the launch
    // socket ends when the intermediate does.
    theirs = protocol::OwnedFd();
    launch_theirs = protocol::OwnedFd();
    null = protocol::OwnedFd();

    LaunchReport report;
    protocol::ReceivedMessage received =
        protocol::receive_message(launch_ours.get(), std::as_writable_bytes(std::span(&report, 1)), 0);
    StartedProcess started;
    if (received.descriptors.size() == 1)
        started.pidfd = protocol::keep_above_standard_streams(received.descriptors[0].release());
    const bool reported = received.size == static_cast<ssize_t>(sizeof report);
    std::string failure;
    if (!reported || report.pid <= 0) {
        // No report at all: the intermediate ended before it could send one.
        failure = reported ? clone_failure(report.error != 0 ? report.error : EAGAIN)
                           : "the worker process cannot be made: its launcher ended early";
    } else if (!started.pidfd) {
        // The pidfd did not fit (MSG_CTRUNC) or could not be kept: the worker could not be tracked, so it ends.
        failure = "the worker process cannot be tracked: no descriptor for its pidfd: " + error_text(EMFILE);
    } else {
        const char kept = 1;
        if (send(launch_ours.get(), &kept, 1, MSG_NOSIGNAL) != 1) {
            failure = "the worker process cannot be tracked: " + error_text(errno);
        }
    }
    // Without the byte the intermediate kills and reaps the worker before it ends.
    launch_ours = protocol::OwnedFd();
    {
        // It ends at once; until then this thread waits.
        siginfo_t info{};
        int waited;
        do {
            waited = waitid(static_cast<idtype_t>(3 /* P_PIDFD */), static_cast<id_t>(intermediate_pidfd.get()), &info,
                            WEXITED | __WALL);
        } while (waited != 0 && errno == EINTR);
        if (waited != 0) {
            do {
                waited = waitid(P_PID, static_cast<id_t>(intermediate), &info, WEXITED | __WALL);
            } while (waited != 0 && errno == EINTR);
        }
    }
    if (!failure.empty()) return failure;
    started.pid = report.pid;
    started.control = std::move(ours);
    return started;
}

}  // namespace tavro::host
