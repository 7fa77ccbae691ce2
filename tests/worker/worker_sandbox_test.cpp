// enter_sandbox in a child process of the test: what the child can still do
// and what it is refused, seen from inside, and its seccomp mode and limits
// seen from outside through /proc.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <seccomp.h>
#include <sys/syscall.h>

#include "namespaces_allowed_here.h"
#include "protocol/worker_messages.h"
#include "worker/sandbox/enter_sandbox.h"
#include "worker/sandbox/landlock_ruleset.h"

namespace {

using namespace tavro;

constexpr worker::SandboxLimits kLimits{1ull << 30, 64, 64};

// What the child found, written to the parent as it stands.
struct Findings {
    static constexpr int kMaxChecks = 24;
    std::uint32_t layers = 0;
    int count = 0;
    char names[kMaxChecks][40] = {};
    int errors[kMaxChecks] = {};  // 0: it worked; else the errno it failed with
};

class Recorder {
public:
    explicit Recorder(Findings& findings) : findings_(findings) {}
    // Records the errno of a call that returns -1 on failure.
    void call(const char* name, long result) { record(name, result == -1 ? errno : 0); }
    void record(const char* name, int error) {
        if (findings_.count == Findings::kMaxChecks) return;
        std::strncpy(findings_.names[findings_.count], name, sizeof findings_.names[0] - 1);
        findings_.errors[findings_.count++] = error;
    }

private:
    Findings& findings_;
};

// Runs `probe` in a forked child and hands back its findings; `outside`
// runs in the parent while the child waits, with the child's pid.
struct ChildResult {
    Findings findings;
    int wait_status = 0;
};
ChildResult run_in_child(const std::function<void(Findings&)>& probe,
                         const std::function<void(pid_t)>& outside = [](pid_t) {}) {
    int to_parent[2];
    int to_child[2];
    EXPECT_EQ(pipe2(to_parent, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(to_parent[0]);
        close(to_child[1]);
        Findings findings;
        probe(findings);
        const bool sent = write(to_parent[1], &findings, sizeof findings) == sizeof findings;
        char done = 0;
        const bool released = read(to_child[0], &done, 1) >= 0;
        // _exit: no exit-time work of the runtime inside the sandbox.
        _exit(sent && released ? 0 : 1);
    }
    close(to_parent[1]);
    close(to_child[0]);
    ChildResult result;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&result.findings);
    while (got < sizeof result.findings) {
        const ssize_t n = read(to_parent[0], bytes + got, sizeof result.findings - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, sizeof result.findings) << "the child died before it reported";
    if (got == sizeof result.findings) outside(pid);
    close(to_child[1]);
    close(to_parent[0]);
    waitpid(pid, &result.wait_status, 0);
    return result;
}

std::map<std::string, int> errors_by_name(const Findings& findings) {
    std::map<std::string, int> errors;
    for (int i = 0; i < findings.count; ++i) errors[findings.names[i]] = findings.errors[i];
    return errors;
}

// The value after "Name:" in a /proc file of `pid`, spaces trimmed.
std::string proc_field(pid_t pid, const std::string& file, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) != 0) continue;
        const auto value = line.find_first_not_of(" \t:", name.size());
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

// A thread started before the sandbox that opens a file when told, after it.
class OlderThread {
public:
    OlderThread() {
        if (pipe2(go_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] {
            char go = 0;
            if (read(go_[0], &go, 1) != 1) return;
            const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
            error_ = fd == -1 ? errno : 0;
            if (fd >= 0) close(fd);
        });
    }
    ~OlderThread() {
        close(go_[1]);
        if (thread_.joinable()) thread_.join();
        close(go_[0]);
    }
    // The errno its open failed with, 0 when it succeeded.
    int open_error() {
        const char go = 1;
        if (write(go_[1], &go, 1) != 1) return -1;
        thread_.join();
        return error_;
    }

private:
    int go_[2] = {-1, -1};
    int error_ = -1;
    std::thread thread_;
};

// Sends a descriptor a message on `socket`, whose peer nobody reads, up to
// 1000 times: the errno of the first refusal, 0 when all went.
int descriptors_kept_in_flight(int socket) {
    const int descriptor = dup(socket);
    for (int sent = 0; sent < 1000; ++sent) {
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) unsigned char space[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = sizeof space;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
        if (sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return errno;
    }
    return 0;
}

TEST(WorkerSandbox, RefusesFilesSocketsProgramsAndProcessesButKeepsThreadsAndHeldDescriptors) {
    // A listening socket the child will try to reach.
    const std::string socket_path = ::testing::TempDir() + "/sandbox-test-" + std::to_string(getpid());
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    unlink(socket_path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);

    std::map<std::string, std::string> status;
    const ChildResult child = run_in_child(
        [&](Findings& findings) {
            Recorder check(findings);
            const int held_file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
            const int held_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int held_pair[2];
            socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, held_pair);
            OlderThread older;
            findings.layers = worker::enter_sandbox(kLimits, {});
            // Without the filter the probes below would really fork and trace.
            if (!(findings.layers & protocol::kSeccompFilter)) return;

            check.call("open", open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
            check.call("openat", openat(AT_FDCWD, "/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            check.record("open on an older thread", older.open_error());
            struct stat info;
            check.call("stat of a path", stat("/etc/passwd", &info));
            check.call("mkdir", mkdir((socket_path + "-dir").c_str(), 0700));
            check.call("socket", socket(AF_INET, SOCK_STREAM, 0));
            check.call("connect", connect(held_socket, reinterpret_cast<sockaddr*>(&address), sizeof address));
            char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
            check.call("execve", execve("/bin/true", argv, environ));
            const pid_t forked = fork();
            if (forked == 0) _exit(0);
            check.call("fork", forked);
            pid_t spawned = -1;
            check.record("posix_spawn", posix_spawn(&spawned, "/bin/true", nullptr, nullptr, argv, environ));
            check.call("ptrace", ptrace(PTRACE_TRACEME, 0, nullptr, nullptr));
            check.call("kill of the parent", kill(getppid(), 0));
            check.call("unshare", unshare(CLONE_NEWUSER));
            const rlimit raised{1024, 1024};
            check.call("setrlimit", setrlimit(RLIMIT_NOFILE, &raised));
            rlimit current{};
            check.call("getrlimit", getrlimit(RLIMIT_NOFILE, &current));

            struct stat held;
            check.call("fstat of a held file", fstat(held_file, &held));
            char byte = 0;
            check.call("pread of a held file", pread(held_file, &byte, 1, 0) == 1 ? 0 : -1);
            check.call("dup of a held file", dup(held_file));
            bool ran = false;
            std::thread([&] { ran = true; }).join();
            check.record("a new thread", ran ? 0 : -1);
            check.call("mmap", mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
                                       MAP_FAILED
                                   ? -1
                                   : 0);
            check.record("descriptors kept in flight", descriptors_kept_in_flight(held_pair[0]));
        },
        [&](pid_t pid) {
            status["Seccomp"] = proc_field(pid, "status", "Seccomp");
            status["NoNewPrivs"] = proc_field(pid, "status", "NoNewPrivs");
            status["Max address space"] = proc_field(pid, "limits", "Max address space");
            status["Max open files"] = proc_field(pid, "limits", "Max open files");
        });
    close(server);
    unlink(socket_path.c_str());

    ASSERT_TRUE(WIFEXITED(child.wait_status) && WEXITSTATUS(child.wait_status) == 0) << child.wait_status;
    using namespace protocol;
    EXPECT_EQ(child.findings.layers & (kNoNewPrivileges | kSeccompFilter | kResourceLimits),
              kNoNewPrivileges | kSeccompFilter | kResourceLimits);
    if (worker::landlock_abi_version() > 0) {
        EXPECT_TRUE(child.findings.layers & kLandlock);
    }

    const std::map<std::string, int> expected = {
        {"open", EACCES},
        {"openat", EACCES},
        {"open on an older thread", EACCES},
        {"stat of a path", EACCES},
        {"mkdir", ENOSYS},
        {"socket", EACCES},
        {"connect", EACCES},
        {"execve", EACCES},
        {"fork", EPERM},
        {"posix_spawn", EPERM},
        {"ptrace", EPERM},
        {"kill of the parent", EPERM},
        {"unshare", ENOSYS},
        {"setrlimit", ENOSYS},
        {"getrlimit", 0},
        {"fstat of a held file", 0},
        {"pread of a held file", 0},
        {"dup of a held file", 0},
        {"a new thread", 0},
        {"mmap", 0},
        // Without CAP_SYS_RESOURCE the kernel keeps no more than
        // RLIMIT_NOFILE (64 here) descriptors of a user's in flight.
        {"descriptors kept in flight", ETOOMANYREFS},
    };
    EXPECT_EQ(errors_by_name(child.findings), expected);

    EXPECT_EQ(status["Seccomp"], "2");
    EXPECT_EQ(status["NoNewPrivs"], "1");
    EXPECT_EQ(status["Max open files"].substr(0, 2), "64");
}

// Both ways of reaching the threads that were there before: all at once
// (ABI 8 and later) and one by one, from a signal handler, as older kernels
// need (forced here on any kernel).
TEST(WorkerSandbox, LandlockAloneRefusesEveryPathOnEveryThreadButNotHeldDescriptors) {
    if (worker::landlock_abi_version() == 0) GTEST_SKIP() << "no Landlock in this kernel";
    for (const auto reach : {worker::ThreadReach::all_at_once_where_the_kernel_can, worker::ThreadReach::one_by_one}) {
        SCOPED_TRACE(reach == worker::ThreadReach::one_by_one ? "one by one" : "all at once");
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's own thread blocks every signal: one by one is
        // refused there, as it should be.
        if (reach == worker::ThreadReach::one_by_one) continue;
#endif
        const ChildResult child = run_in_child([&](Findings& findings) {
            Recorder check(findings);
            const int held_file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
            OlderThread older;
            check.call("no_new_privs", prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0));
            check.record("restricted", worker::restrict_filesystem_access(reach) ? 0 : -1);
            check.call("open", open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
            check.call("open of a directory", open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            check.call("mkdir", mkdir((::testing::TempDir() + "/landlock-" + std::to_string(getpid())).c_str(), 0700));
            char byte = 0;
            check.call("pread of a held file", pread(held_file, &byte, 1, 0) == 1 ? 0 : -1);
            check.record("open on an older thread", older.open_error());
        });
        ASSERT_TRUE(WIFEXITED(child.wait_status) && WEXITSTATUS(child.wait_status) == 0) << child.wait_status;
        const std::map<std::string, int> expected = {
            {"no_new_privs", 0}, {"restricted", 0},           {"open", EACCES},
            {"open of a directory", EACCES}, {"mkdir", EACCES}, {"pread of a held file", 0},
            {"open on an older thread", EACCES},
        };
        EXPECT_EQ(errors_by_name(child.findings), expected);
    }
}

// The address-space limit leaves room for ordinary work and refuses a
// mapping past it. In a sanitizer build it counts on top of the runtime's
// reservations, so the same sizes hold there.
TEST(WorkerSandbox, AddressSpaceLimitRefusesAMappingPastIt) {
    const ChildResult child = run_in_child([](Findings& findings) {
        Recorder check(findings);
        findings.layers = worker::enter_sandbox(kLimits, {});
        const auto maps = [](std::size_t bytes) {
            void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) return -1;
            munmap(mapped, bytes);
            return 0;
        };
        check.call("256 MiB", maps(std::size_t{256} << 20));
        check.call("2 GiB", maps(std::size_t{2} << 30));
    });
    ASSERT_TRUE(WIFEXITED(child.wait_status) && WEXITSTATUS(child.wait_status) == 0) << child.wait_status;
    EXPECT_TRUE(child.findings.layers & protocol::kResourceLimits);
    const std::map<std::string, int> expected = {{"256 MiB", 0}, {"2 GiB", ENOMEM}};
    EXPECT_EQ(errors_by_name(child.findings), expected);
}

// unshare of `flag` refused with EPERM by a filter of the test's own, as a
// container or a sysctl refuses it.
bool refuse_unshare_of(int flag) {
    if (flag == 0) return true;
    const std::unique_ptr<void, decltype(&seccomp_release)> filter(seccomp_init(SCMP_ACT_ALLOW), &seccomp_release);
    return filter && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 1,
                            SCMP_A0(SCMP_CMP_MASKED_EQ, static_cast<scmp_datum_t>(flag),
                                    static_cast<scmp_datum_t>(flag))) == 0 &&
           seccomp_load(filter.get()) == 0;
}

struct RefusedNamespace {
    const char* what;
    int flag;
    std::uint32_t lost;  // the layers it takes away
};

// Each namespace the kernel refuses is left out on its own; the filter, the
// closed stat oracle and the rest hold either way. Without a user namespace
// a process that is not root (the worker leaves root first) may enter no
// other namespace, so that refusal takes them all.
TEST(WorkerSandbox, EachRefusedNamespaceIsLeftOutAndTheRestHolds) {
    using namespace protocol;
    constexpr std::uint32_t kNamespaceLayers = kUserNamespace | kEmptyRoot | kNetworkNamespace | kIpcNamespace;
    const std::uint32_t allowed = test::namespaces_allowed_here();
    std::printf("namespace layers this kernel allows: %#x\n", allowed);
    const RefusedNamespace cases[] = {
        {"none refused", 0, 0},
        {"user namespace", CLONE_NEWUSER, kNamespaceLayers | kThreadLimit},
        {"network namespace", CLONE_NEWNET, kNetworkNamespace},
        {"IPC namespace", CLONE_NEWIPC, kIpcNamespace},
        {"mount namespace", CLONE_NEWNS, kEmptyRoot},
    };
    for (const RefusedNamespace& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildResult child = run_in_child([&](Findings& findings) {
            Recorder check(findings);
            int control[2];
            if (!refuse_unshare_of(c.flag) || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0)
                return;
            const worker::IsolatedProcess isolated = worker::isolate_process(control[0]);
            findings.layers = worker::enter_sandbox(kLimits, isolated);
            if (!(findings.layers & kSeccompFilter)) return;
            struct stat info;
            check.call("stat of an absolute path", stat("/etc/passwd", &info));
            check.call("stat of a relative path", stat("etc/passwd", &info));
            check.call("fstatat of /etc/passwd beside a file",
                       syscall(SYS_newfstatat, control[0], "/etc/passwd", &info, AT_EMPTY_PATH));
            check.call("fstat of a held descriptor", fstat(control[0], &info));
        });
        ASSERT_TRUE(WIFEXITED(child.wait_status) && WEXITSTATUS(child.wait_status) == 0) << child.wait_status;
        std::uint32_t expected = kNoNewPrivileges | kSeccompFilter | kLandlock | kResourceLimits | kHostWatcher |
                                 (allowed & ~c.lost);
        if ((expected & kUserNamespace) || getuid() == 0) expected |= kNoCapabilities;
        if (expected & kUserNamespace) expected |= kThreadLimit;
        if (worker::landlock_abi_version() == 0) expected &= ~kLandlock;
        EXPECT_EQ(child.findings.layers, expected);
        const std::map<std::string, int> refused = {
            {"stat of an absolute path", EACCES},
            {"stat of a relative path", EACCES},
            // Where paths still resolve in the host's filesystem, none is looked up.
            {"fstatat of /etc/passwd beside a file", expected & kEmptyRoot ? ENOENT : EACCES},
            {"fstat of a held descriptor", 0},
        };
        EXPECT_EQ(errors_by_name(child.findings), refused);
    }
}

}  // namespace
