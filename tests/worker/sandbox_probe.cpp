#include "sandbox_probe.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {
namespace {

class Report {
public:
    void call(const char* name, long result) { add(name, result == -1 ? errno : 0); }
    void add(const char* name, long value) { text_ += std::string(name) + " " + std::to_string(value) + "\n"; }
    void send_on(int control) const { send(control, text_.data(), text_.size(), MSG_NOSIGNAL); }

private:
    std::string text_;
};

void check_paths(Report& report, int control) {
    struct stat info;
    report.call("stat of an absolute path", stat("/etc/passwd", &info));
    report.call("stat of a relative path", stat("etc/passwd", &info));
    report.call("fstatat AT_FDCWD with AT_EMPTY_PATH",
                syscall(SYS_newfstatat, AT_FDCWD, "/etc/passwd", &info, AT_EMPTY_PATH));
    // AT_FDCWD as the kernel reads it (an int), without the sign extension.
    report.call("fstatat AT_FDCWD in 32 bits",
                syscall(SYS_newfstatat, 0xffffff9cUL, "/etc/passwd", &info, AT_EMPTY_PATH));
    report.call("fstatat of an absolute path beside a descriptor",
                syscall(SYS_newfstatat, control, "/etc/passwd", &info, AT_EMPTY_PATH));
    report.call("fstatat of a relative path beside a descriptor",
                syscall(SYS_newfstatat, control, "etc/passwd", &info, AT_EMPTY_PATH));
    report.call("statx of a path", syscall(SYS_statx, AT_FDCWD, "/etc/passwd", 0, 0x7ffu, &info));
    report.call("fstat of a held descriptor", fstat(control, &info));
}

void check_descriptor_commands(Report& report, int control, pid_t target) {
    struct Command {
        const char* name;
        int command;
        long argument;
    };
    const Command commands[] = {
        {"F_SETOWN", F_SETOWN, target},     {"F_SETSIG", F_SETSIG, SIGKILL},
        {"F_SETLEASE", F_SETLEASE, F_RDLCK}, {"F_SETPIPE_SZ", F_SETPIPE_SZ, 1 << 20},
        {"F_NOTIFY", F_NOTIFY, DN_ACCESS},   {"F_GETOWN", F_GETOWN, 0},
        {"F_SETFL O_ASYNC", F_SETFL, O_ASYNC | O_RDWR},
        {"F_GETFD", F_GETFD, 0},             {"F_SETFD", F_SETFD, FD_CLOEXEC},
        {"F_GETFL", F_GETFL, 0},             {"F_SETFL O_NONBLOCK", F_SETFL, O_RDWR},
    };
    for (const Command& c : commands) report.call(c.name, fcntl(control, c.command, c.argument));
    struct flock lock{};
    lock.l_type = F_RDLCK;
    report.call("F_SETLK", fcntl(control, F_SETLK, &lock));
    report.call("F_OFD_SETLK", fcntl(control, F_OFD_SETLK, &lock));
    const int copy = fcntl(control, F_DUPFD_CLOEXEC, 0);
    report.call("F_DUPFD_CLOEXEC", copy);
    if (copy >= 0) close(copy);
}

int exit_at_once(void*) {
    syscall(SYS_exit, 0);
    return 0;
}

void check_processes(Report& report, pid_t target) {
    constexpr int kThread = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
    std::vector<char> stack(1 << 16);
    for (const auto& [name, flag] : {std::pair{"clone of a thread in a new network namespace", CLONE_NEWNET},
                                     std::pair{"clone of a thread in a new mount namespace", CLONE_NEWNS},
                                     std::pair{"clone of a thread in a new IPC namespace", CLONE_NEWIPC}}) {
        report.call(name, clone(exit_at_once, stack.data() + stack.size(), kThread | flag, nullptr));
    }
    report.call("unshare", unshare(CLONE_NEWNET));
    clone_args args{};
    report.call("clone3", syscall(SYS_clone3, &args, sizeof args));
    report.call("kill of another process", kill(target, 0));
    report.call("kill of its process group", kill(0, 0));
    report.call("kill of every process", kill(-1, 0));
    report.call("tgkill of another process", syscall(SYS_tgkill, target, target, 0));
    cpu_set_t cpus;
    report.call("sched_getaffinity of another process", sched_getaffinity(target, sizeof cpus, &cpus));
    rlimit limit{};
    report.call("prlimit64 of another process", syscall(SYS_prlimit64, target, RLIMIT_NOFILE, nullptr, &limit));
    report.call("pidfd_open of another process", syscall(SYS_pidfd_open, target, 0));
    report.call("kill of itself", kill(getpid(), 0));
    report.call("sched_getaffinity of itself", sched_getaffinity(0, sizeof cpus, &cpus));
    report.call("prlimit64 of itself", syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit));
}

// Starts threads until 1000 run or the kernel refuses one.
void check_threads(Report& report) {
    std::atomic<bool> release{false};
    std::vector<pthread_t> threads;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 16);
    int refused = 0;
    while (threads.size() < 1000) {
        pthread_t thread;
        refused = pthread_create(
            &thread, &attributes,
            [](void* flag) -> void* {
                static_cast<std::atomic<bool>*>(flag)->wait(false);
                return nullptr;
            },
            &release);
        if (refused != 0) break;
        threads.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    release = true;
    release.notify_all();
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
    report.add("threads started", static_cast<long>(threads.size()));
    report.add("thread refused with", refused);
}

}  // namespace

void run_sandbox_probe(std::string_view probe, int control) {
    constexpr std::string_view kChecks = "checks=";
    if (probe.substr(0, kChecks.size()) == kChecks) {
        pid_t target = 0;
        const std::string_view pid = probe.substr(kChecks.size());
        std::from_chars(pid.data(), pid.data() + pid.size(), target);
        Report report;
        check_paths(report, control);
        check_descriptor_commands(report, control, target);
        check_processes(report, target);
        check_threads(report);
        report.send_on(control);
    } else if (probe == "i386") {
        std::thread([] {
            long result = 20;  // getpid in i386's table
            asm volatile("int $0x80" : "+a"(result) : : "memory");
        }).join();
    } else if (probe == "x32") {
        std::thread([] { syscall(0x40000000 | SYS_getpid); }).join();
    } else if (probe == "main-exits") {
        pthread_exit(nullptr);
    }
}

}  // namespace tavro::test
