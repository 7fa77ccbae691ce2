#include "worker/sandbox/landlock_ruleset.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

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

// The "Threads:" count of /proc/self/status; 0 when it cannot be read.
int thread_count() {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> status(std::fopen("/proc/self/status", "re"),
                                                                   &std::fclose);
    if (!status) return 0;
    char line[256];
    int threads = 0;
    while (std::fgets(line, sizeof line, status.get()) != nullptr) {
        if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
    }
    return threads;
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

bool restrict_filesystem_access() {
    const int abi = landlock_abi_version();
    if (abi == 0) return false;
    const bool all_threads_at_once = abi >= 8;
    const bool only_thread = all_threads_at_once || thread_count() == 1;

    const std::size_t size = attributes_size(abi);
    RulesetAttributes attributes;
    attributes.handled_access_fs = known_rights(&RulesetAttributes::handled_access_fs, size);
    if (abi >= 4) attributes.handled_access_net = known_rights(&RulesetAttributes::handled_access_net, size);
    if (abi >= 6) attributes.scoped = known_rights(&RulesetAttributes::scoped, size);
    const protocol::OwnedFd ruleset(create_ruleset(attributes, size));
    if (!ruleset) return false;
    // No rule is added: nothing the ruleset handles is granted anywhere.
    // Without TSYNC the calling thread and the threads it starts later are
    // still restricted, but the older threads are not, so it does not count.
    const std::uint32_t flags = all_threads_at_once ? kRestrictSelfAllThreads : 0;
    return syscall(SYS_landlock_restrict_self, ruleset.get(), flags) == 0 && only_thread;
}

}  // namespace tavro::worker
