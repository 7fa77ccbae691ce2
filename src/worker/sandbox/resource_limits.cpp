#include "worker/sandbox/resource_limits.h"

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include "worker/sandbox/sanitizer_build.h"

namespace tavro::worker {
namespace {

bool set_both(int resource, std::uint64_t value) {
    const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    return setrlimit(resource, &limit) == 0;
}

#ifdef TAVRO_SANITIZER_BUILD
// The process's address space now, from /proc/self/statm (its first field,
// in pages); 0 when it cannot be read.
std::uint64_t address_space_now() {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> statm(std::fopen("/proc/self/statm", "re"),
                                                                  &std::fclose);
    if (!statm) return 0;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm.get(), "%llu", &pages) == 1;
    return read ? pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}
#endif

}  // namespace

bool apply_resource_limits(const SandboxLimits& limits) {
    std::uint64_t address_space = limits.address_space_bytes;
#ifdef TAVRO_SANITIZER_BUILD
    // A sanitizer runtime reserves its shadow memory (terabytes, never
    // touched) at start-up, and that counts against RLIMIT_AS. Its heap
    // comes out of reservations made there too, so the allowance is counted
    // on top of what the process holds at entry.
    const std::uint64_t reserved = address_space_now();
    if (reserved == 0) return false;
    address_space += reserved;
#endif
    const bool address_space_held = set_both(RLIMIT_AS, address_space);
    const bool descriptors_held = set_both(RLIMIT_NOFILE, limits.open_descriptors);
    return address_space_held && descriptors_held;
}

bool apply_thread_limit(const SandboxLimits& limits, bool own_user_namespace) {
    // Elsewhere the count is every process of the uid on the machine: a
    // limit would fail the worker's threads whenever the user runs many
    // programs, and bound nothing for root.
    if (!own_user_namespace || getuid() == 0) return false;
    return set_both(RLIMIT_NPROC, limits.threads);
}

}  // namespace tavro::worker
