#include "worker/sandbox/enter_sandbox.h"

#include <sys/prctl.h>

#include "protocol/worker_messages.h"
#include "worker/sandbox/landlock_ruleset.h"
#include "worker/sandbox/resource_limits.h"
#include "worker/sandbox/sanitizer_build.h"
#include "worker/sandbox/syscall_allowlist.h"

#ifdef TAVRO_SANITIZER_BUILD
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef TAVRO_LEAK_SANITIZER_BUILD
#include <sanitizer/lsan_interface.h>
#endif

namespace tavro::worker {
namespace {

// A sanitizer runtime reads /proc/self/maps when it reports; inside the
// sandbox it cannot, so it keeps a copy made now. LeakSanitizer's
// end-of-process check needs a tracer task (a clone without CLONE_THREAD),
// ptrace and /proc, all refused inside: it runs here instead, on what
// start-up leaked, and then no more. The decoders' own leaks are checked in
// the tests that run them in a test process.
void prepare_sanitizer_runtime() {
#ifdef TAVRO_SANITIZER_BUILD
    __sanitizer_sandbox_on_notify(nullptr);
#endif
#ifdef TAVRO_LEAK_SANITIZER_BUILD
    __lsan_do_leak_check();
#endif
}

}  // namespace

std::uint32_t enter_sandbox(const SandboxLimits& limits) {
    using namespace protocol;
    prepare_sanitizer_runtime();
    std::uint32_t layers = 0;
    if (apply_resource_limits(limits)) layers |= kResourceLimits;
    // Landlock and a seccomp filter both need no_new_privs in a process
    // without privileges.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return layers;
    layers |= kNoNewPrivileges;
    // Landlock first: its own calls are not on the allowlist.
    if (restrict_filesystem_access()) layers |= kLandlock;
    if (install_syscall_allowlist()) layers |= kSeccompFilter;
    return layers;
}

}  // namespace tavro::worker
