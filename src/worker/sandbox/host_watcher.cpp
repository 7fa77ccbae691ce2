#include "worker/sandbox/host_watcher.h"

#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "protocol/descriptors.h"
#include "worker/sandbox/capabilities.h"
#include "worker/sandbox/sanitizer_build.h"

namespace tavro::worker {
namespace {

// How long the worker has to leave by itself once the host has gone.
constexpr int kGraceMilliseconds = 2000;

// Closes every descriptor but the two it watches.
void keep_only(int first, int second) {
    const unsigned low = static_cast<unsigned>(std::min(first, second));
    const unsigned high = static_cast<unsigned>(std::max(first, second));
    if (low > 0) syscall(SYS_close_range, 0u, low - 1, 0u);
    if (high > low + 1) syscall(SYS_close_range, low + 1, high - 1, 0u);
    syscall(SYS_close_range, high + 1, ~0u, 0u);
}

// Waiting, the one signal, leaving; and the allocator's calls (freeing the
// filter's own memory once it is loaded). A sanitizer runtime makes calls of
// its own in any function it intercepts: in those builds anything else
// fails rather than kills.
bool install_watcher_filter() {
#ifdef TAVRO_SANITIZER_BUILD
    constexpr std::uint32_t kOtherwise = SCMP_ACT_ERRNO(ENOSYS);
#else
    constexpr std::uint32_t kOtherwise = SCMP_ACT_KILL_PROCESS;
#endif
    const std::unique_ptr<void, decltype(&seccomp_release)> filter(seccomp_init(kOtherwise), &seccomp_release);
    if (!filter || seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) return false;
    for (const int syscall :
         {SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(pidfd_send_signal), SCMP_SYS(exit), SCMP_SYS(exit_group),
          SCMP_SYS(restart_syscall), SCMP_SYS(rt_sigreturn), SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap),
          SCMP_SYS(madvise), SCMP_SYS(mprotect)}) {
        if (seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, syscall, 0) != 0) return false;
    }
    return seccomp_load(filter.get()) == 0;
}

[[noreturn]] void watch(int control, int worker) {
    keep_only(control, worker);
    prctl(PR_SET_NAME, "tavro-watcher", 0, 0, 0);
    drop_capabilities();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !install_watcher_filter()) {
        // A watcher that cannot be held to its job ends the worker rather
        // than leave it unwatched.
        syscall(SYS_pidfd_send_signal, worker, SIGKILL, nullptr, 0);
        _exit(1);
    }
    pollfd watched[2] = {{control, 0, 0}, {worker, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents != 0) _exit(0);  // the worker has ended
        if (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    }
    // A worker that reads its end of file leaves by itself at once; only
    // one that does not is killed.
    pollfd ended{worker, POLLIN, 0};
    int ready;
    do ready = poll(&ended, 1, kGraceMilliseconds);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) syscall(SYS_pidfd_send_signal, worker, SIGKILL, nullptr, 0);
    _exit(0);
}

}  // namespace

bool start_host_watcher(int control) {
    const protocol::OwnedFd worker(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0u)));
    if (!worker) return false;
    // The watcher ends after the worker or kills it; either way nobody
    // waits for it, so the kernel reaps it.
    signal(SIGCHLD, SIG_IGN);
    const pid_t watcher = fork();
    if (watcher == 0) watch(control, worker.get());
    return watcher > 0;
}

}  // namespace tavro::worker
