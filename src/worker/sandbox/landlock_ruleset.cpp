#include "worker/sandbox/landlock_ruleset.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "protocol/descriptors.h"

namespace tavro::worker {
namespace {

using protocol::OwnedFd;

// The system headers may be older than the kernel: the ruleset's layout is
// spelled out here, and the rights are asked of the kernel.
struct RulesetAttributes {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;  // ABI 4
    std::uint64_t scoped = 0;              // ABI 6
};

constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;
constexpr std::uint32_t kRestrictSelfAllThreads = 1u << 3;  // TSYNC, ABI 8

std::size_t attributes_size(int abi) {
    if (abi >= 6) return sizeof(RulesetAttributes);
    if (abi >= 4) return offsetof(RulesetAttributes, scoped);
    return offsetof(RulesetAttributes, handled_access_net);
}

// The process's other threads, from /proc/self/task.
std::vector<pid_t> other_threads() {
    std::vector<pid_t> threads;
    const auto close_directory = [](DIR* directory) { closedir(directory); };
    const std::unique_ptr<DIR, decltype(close_directory)> tasks(opendir("/proc/self/task"), close_directory);
    if (!tasks) return threads;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    while (const dirent* entry = readdir(tasks.get())) {
        const pid_t task = static_cast<pid_t>(std::atol(entry->d_name));
        if (task > 0 && task != self) threads.push_back(task);
    }
    return threads;
}

// What a thread does in its handler: no_new_privs (a thread's own), then
// the ruleset. Both are plain system calls, safe in a handler.
std::atomic<int> handler_ruleset{-1};
std::atomic<int> threads_restricted{0};
std::atomic<int> threads_failed{0};

void restrict_this_thread(int) {
    const bool held = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                      syscall(SYS_landlock_restrict_self, handler_ruleset.load(), 0) == 0;
    (held ? threads_restricted : threads_failed).fetch_add(1);
}

// Each other thread restricts itself in a handler of a real-time signal
// that no library of the worker uses, sent to it alone; the caller waits
// up to a second for every one of them (a thread that is just starting
// blocks signals for a moment; one that blocks them for good, as a
// sanitizer runtime's own thread does, is never reached).
bool restrict_every_thread(int ruleset) {
    // Listed first: once restricted, this thread can read /proc no more.
    const int signal_number = SIGRTMIN + 6;
    const std::vector<pid_t> others = other_threads();
    if (syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) return false;
    if (others.empty()) return true;
    struct sigaction action {};
    action.sa_handler = restrict_this_thread;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    handler_ruleset = ruleset;
    threads_restricted = 0;
    threads_failed = 0;
    if (sigaction(signal_number, &action, nullptr) != 0) return false;
    int sent = 0;
    for (const pid_t thread : others) {
        if (syscall(SYS_tgkill, getpid(), thread, signal_number) == 0) ++sent;
    }
    for (int waited = 0; threads_restricted + threads_failed < sent && waited < 1000; ++waited) usleep(1000);
    const bool all = threads_restricted == sent && threads_failed == 0 && sent == static_cast<int>(others.size());
    // Ignored from now on, not the default (which ends the process): a
    // signal still pending for a thread that never took it is dropped.
    action.sa_handler = SIG_IGN;
    sigaction(signal_number, &action, nullptr);
    return all;
}

int create_ruleset(const RulesetAttributes& attributes, std::size_t size) {
    return static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
}

// The rights of one kind that this kernel knows, whatever its headers said
// when this was built: each version adds rights above the ones before, so
// bits are added from the lowest while the kernel accepts them.
std::uint64_t known_rights(std::uint64_t RulesetAttributes::*kind, std::size_t size) {
    std::uint64_t rights = 0;
    for (int bit = 0; bit < 64; ++bit) {
        RulesetAttributes probe;
        probe.*kind = rights | (std::uint64_t{1} << bit);
        const protocol::OwnedFd accepted(create_ruleset(probe, size));
        if (!accepted) break;
        rights = probe.*kind;
    }
    return rights;
}

}  // namespace

int landlock_abi_version() {
    const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return version > 0 ? static_cast<int>(version) : 0;
}

bool restrict_filesystem_access(ThreadReach reach) {
    const int abi = landlock_abi_version();
    if (abi == 0) return false;
    const std::size_t size = attributes_size(abi);
    RulesetAttributes attributes;
    attributes.handled_access_fs = known_rights(&RulesetAttributes::handled_access_fs, size);
    if (abi >= 4) attributes.handled_access_net = known_rights(&RulesetAttributes::handled_access_net, size);
    if (abi >= 6) attributes.scoped = known_rights(&RulesetAttributes::scoped, size);
    const protocol::OwnedFd ruleset(create_ruleset(attributes, size));
    if (!ruleset) return false;
    // No rule is added: nothing the ruleset handles is granted anywhere.
    // The threads a thread starts later inherit its domain.
    if (abi >= 8 && reach == ThreadReach::all_at_once_where_the_kernel_can)
        return syscall(SYS_landlock_restrict_self, ruleset.get(), kRestrictSelfAllThreads) == 0;
    return restrict_every_thread(ruleset.get());
}

}  // namespace tavro::worker
