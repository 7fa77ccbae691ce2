#include "worker/sandbox/syscall_allowlist.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/sched.h>
#include <memory>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "worker/sandbox/descriptor_stat_trap.h"
#include "worker/sandbox/sanitizer_build.h"

namespace tavro::worker {
namespace {

using FilterContext = std::unique_ptr<void, decltype(&seccomp_release)>;

// Allowed as they stand: what the worker's own threads, its allocators and
// its decoders do with memory, time, threads and the descriptors they hold.
constexpr int kAllowed[] = {
    // Memory: malloc arenas, thread stacks and their guard pages, libvips'
    // and OpenCV's large buffers, a decoder mapping the file it was given.
    // Executable mappings stay allowed: libvips' vector code (orc) compiles
    // into fresh executable memory at first use and aborts without it.
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
    SCMP_SYS(madvise),
    // Threads and their locks: glibc's pthread_create (clone itself below),
    // condition variables, thread exit, libvips' and GLib's thread pools.
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address),
    SCMP_SYS(sched_yield), SCMP_SYS(exit), SCMP_SYS(exit_group),
    SCMP_SYS(gettid), SCMP_SYS(getpid), SCMP_SYS(restart_syscall),
    // Signal state of its own: masks around thread start, handlers a library
    // installs for itself, the alternate stack of a new thread.
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
    // Time: timing of deadlines and idle exit, sleeps of thread pools.
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
    SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
    // Its own CPU time: ImageMagick times every read with it.
    SCMP_SYS(times),
    // The descriptors it holds: the control socket, each call's image file
    // and reply socket, GLib's wake-up eventfd. Reading, writing, seeking,
    // duplicating (libvips keeps its own copy of a source's descriptor),
    // waiting on them, closing them; none of these reaches a new file.
    // (fcntl and fstatat below, by command and by descriptor.)
    SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(pread64),
    SCMP_SYS(preadv), SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(dup3),
    SCMP_SYS(fstat), SCMP_SYS(fadvise64), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(eventfd2),
    SCMP_SYS(recvmsg), SCMP_SYS(sendmsg), SCMP_SYS(recvfrom), SCMP_SYS(sendto), SCMP_SYS(shutdown),
    // Facts about itself: ids (GLib, ImageMagick), randomness for hash
    // seeds, the system's name and memory (thread pools size themselves by them).
    SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(getrandom),
    SCMP_SYS(uname), SCMP_SYS(sysinfo), SCMP_SYS(getrusage), SCMP_SYS(getrlimit),
};

// Refused with an errno rather than the default, so that a library that
// tries them sees the failure it expects of a missing file, a refused
// permission or an old kernel, and falls back.
struct Refusal {
    int syscall;
    int error;
};
constexpr Refusal kRefused[] = {
    // No file is opened once calls are served: only descriptors come in.
    {SCMP_SYS(open), EACCES}, {SCMP_SYS(openat), EACCES}, {SCMP_SYS(openat2), EACCES},
    {SCMP_SYS(creat), EACCES},
    // No socket, no connection, no server.
    {SCMP_SYS(socket), EACCES}, {SCMP_SYS(socketpair), EACCES}, {SCMP_SYS(connect), EACCES},
    {SCMP_SYS(bind), EACCES}, {SCMP_SYS(listen), EACCES}, {SCMP_SYS(accept), EACCES},
    {SCMP_SYS(accept4), EACCES},
    // No program, no new process, no other process's memory.
    {SCMP_SYS(execve), EACCES}, {SCMP_SYS(execveat), EACCES}, {SCMP_SYS(fork), EPERM},
    {SCMP_SYS(vfork), EPERM}, {SCMP_SYS(ptrace), EPERM}, {SCMP_SYS(process_vm_readv), EPERM},
    {SCMP_SYS(process_vm_writev), EPERM},
};

// Namespace flags a clone may not carry, even for a thread.
constexpr scmp_datum_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                         CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// The descriptor commands its libraries use: close-on-exec, the status
// flags (O_NONBLOCK; never O_ASYNC, which signals an owner), a duplicate.
// Owners and signals (F_SETOWN, F_SETSIG), leases that stall another
// program's open, locks, notifications and pipe sizes are refused.
constexpr int kFcntlAllowed[] = {F_GETFD, F_SETFD, F_GETFL, F_DUPFD, F_DUPFD_CLOEXEC};
constexpr int kFcntlRefused[] = {F_SETOWN,  F_SETOWN_EX, F_SETSIG,  F_SETLEASE,  F_SETPIPE_SZ, F_NOTIFY,
                                 F_SETLK,   F_SETLKW,    F_OFD_SETLK, F_OFD_SETLKW, F_GETLK,   F_OFD_GETLK,
                                 F_GETOWN,  F_GETOWN_EX, F_GETSIG,  F_GETLEASE,  F_GETPIPE_SZ, F_ADD_SEALS};

bool add(scmp_filter_ctx filter, std::uint32_t action, int syscall) {
    return seccomp_rule_add(filter, action, syscall, 0) == 0;
}

template <typename... Conditions>
bool add_if(scmp_filter_ctx filter, std::uint32_t action, int syscall, Conditions... conditions) {
    return seccomp_rule_add(filter, action, syscall, sizeof...(Conditions), conditions...) == 0;
}

bool add_descriptor_commands(scmp_filter_ctx filter) {
    const auto command_is = [](int command) { return SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command)); };
    for (const int command : kFcntlAllowed) {
        if (!add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), command_is(command))) return false;
    }
    for (const int command : kFcntlRefused) {
        if (!add_if(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fcntl), command_is(command))) return false;
    }
    return add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, F_SETFL),
                  SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0)) &&
           add_if(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, F_SETFL),
                  SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, O_ASYNC));
}

// A sanitizer runtime tells readable memory from unreadable by writing it
// to a pipe of its own (UBSan's vtable check among others); no library of
// the worker needs a pipe otherwise.
bool add_sanitizer_runtime_rules(scmp_filter_ctx filter) {
#ifdef TAVRO_SANITIZER_BUILD
    return add(filter, SCMP_ACT_ALLOW, SCMP_SYS(pipe2)) && add(filter, SCMP_ACT_ALLOW, SCMP_SYS(pipe));
#else
    (void)filter;
    return true;
#endif
}

// fstat of a descriptor it holds (glibc's fstat is fstatat with an empty
// path). The path itself lies in memory the filter cannot read. In the
// empty root a call is allowed on a descriptor below the descriptor limit
// (never AT_FDCWD, whichever way it is extended to 64 bits): a relative
// path resolves against a file or socket (ENOTDIR), an absolute one to
// nothing. Where paths still resolve in the host's filesystem every call is
// trapped and answered with fstat, or refused (descriptor_stat_trap.h).
bool add_descriptor_stat(scmp_filter_ctx filter, std::uint64_t descriptor_limit, PathsResolve paths) {
    if (paths == PathsResolve::in_the_host_filesystem)
        return install_descriptor_stat_trap() && add(filter, SCMP_ACT_TRAP, SCMP_SYS(newfstatat));
    return add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), SCMP_A0(SCMP_CMP_LT, descriptor_limit),
                  SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) &&
           add_if(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(newfstatat), SCMP_A0(SCMP_CMP_GE, descriptor_limit)) &&
           add_if(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0));
}

bool add_conditional_rules(scmp_filter_ctx filter, std::uint64_t descriptor_limit, PathsResolve paths) {
    const auto self = static_cast<scmp_datum_t>(getpid());
    bool added =
        // Threads only: a clone that shares the thread group and enters no
        // namespace; anything else (fork, a vfork-style spawn, a tracer
        // task, a thread in a network namespace of its own) is refused.
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone),
               SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD | kNamespaceFlags, CLONE_THREAD)) &&
        add_if(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    for (scmp_datum_t flag = 1; flag != 0 && added; flag <<= 1) {
        if (!(flag & kNamespaceFlags)) continue;
        added = add_if(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone),
                       SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD | flag, CLONE_THREAD | flag));
    }
    return added && add_descriptor_commands(filter) &&
        // Signals to itself only (abort, raise, a thread pool waking a
        // thread); never to the host, its process group or anyone else.
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, self)) &&
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), SCMP_A0(SCMP_CMP_EQ, self)) &&
        add_if(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_NE, self)) &&
        add_if(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), SCMP_A0(SCMP_CMP_NE, self)) &&
        add_descriptor_stat(filter, descriptor_limit, paths) &&
        // Facts about itself and no other process: its own limits (read,
        // never set) and the cores it may run on.
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)) &&
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(sched_getaffinity), SCMP_A0(SCMP_CMP_EQ, 0)) &&
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(sched_getaffinity), SCMP_A0(SCMP_CMP_EQ, self)) &&
        // Thread names (GLib and OpenCV name their threads).
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)) &&
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME)) &&
        // isatty() of its standard streams, and the non-blocking switch and
        // byte count of a descriptor it holds.
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, TCGETS)) &&
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, FIONBIO)) &&
        add_if(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, FIONREAD));
}

}  // namespace

bool install_syscall_allowlist(std::uint64_t descriptor_limit, PathsResolve paths) {
    // Whatever is not listed fails with ENOSYS, as on a kernel without it.
    // clone3 among them: its flags sit in memory the filter cannot read, and
    // ENOSYS makes glibc fall back to clone, whose flags it can (above).
    const FilterContext filter(seccomp_init(SCMP_ACT_ERRNO(ENOSYS)), &seccomp_release);
    if (!filter) return false;
    // Every thread of the process gets the filter (and no_new_privs) at once.
    if (seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1) != 0) return false;
    // A call of another ABI (i386's int 0x80, x32) ends the whole process,
    // not only its thread.
    if (seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) return false;
    for (const int syscall : kAllowed) {
        if (!add(filter.get(), SCMP_ACT_ALLOW, syscall)) return false;
    }
    for (const Refusal& refusal : kRefused) {
        if (!add(filter.get(), SCMP_ACT_ERRNO(static_cast<std::uint32_t>(refusal.error)), refusal.syscall)) return false;
    }
    return add_conditional_rules(filter.get(), descriptor_limit, paths) && add_sanitizer_runtime_rules(filter.get()) &&
           seccomp_load(filter.get()) == 0;
}

}  // namespace tavro::worker
