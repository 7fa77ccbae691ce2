#include "worker/sandbox/enter_sandbox.h"

#include <sys/prctl.h>

#include "protocol/worker_messages.h"
#include "worker/sandbox/capabilities.h"
#include "worker/sandbox/host_watcher.h"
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

IsolatedProcess isolate_process(int control) {
    IsolatedProcess isolated;
    isolated.namespaces = enter_namespaces();
    // Forked inside the namespaces, so that it holds no more than the worker.
    isolated.watched = start_host_watcher(control);
    return isolated;
}

std::uint32_t enter_sandbox(const SandboxLimits& limits, const IsolatedProcess& isolated) {
    using namespace protocol;
    prepare_sanitizer_runtime();
    std::uint32_t layers = isolated.namespaces.layers;
    if (isolated.watched) layers |= kHostWatcher;
    if (apply_resource_limits(limits)) layers |= kResourceLimits;
    if (apply_thread_limit(limits, layers & kUserNamespace)) layers |= kThreadLimit;
    if (enter_empty_root(isolated.namespaces)) layers |= kEmptyRoot;
    // The threads start-up left (libvips' own) were started without any.
    if (drop_capabilities()) layers |= kNoCapabilities;
    // Landlock and a seccomp filter both need no_new_privs in a process
    // without privileges.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return layers;
    layers |= kNoNewPrivileges;
    // Landlock first: its own calls are not on the allowlist.
    if (restrict_filesystem_access()) layers |= kLandlock;
    const PathsResolve paths = layers & kEmptyRoot ? PathsResolve::nowhere : PathsResolve::in_the_host_filesystem;
    if (install_syscall_allowlist(limits.open_descriptors, paths)) layers |= kSeccompFilter;
    return layers;
}

}  // namespace tavro::worker
