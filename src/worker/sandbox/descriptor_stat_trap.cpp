/*
 * Answers system calls that seccomp turned into SIGSYS: the handler writes a result into the saved
 * registers, and the interrupted code resumes as if the kernel had returned it.
 */
#include "worker/sandbox/descriptor_stat_trap.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>

namespace tavro::worker {
namespace {

// The trapped call's arguments and result, in the registers of the x86-64
// system call convention.
void answer_trapped_call(int, siginfo_t* info, void* context) {
    greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (info->si_syscall != SYS_newfstatat) {
        registers[REG_RAX] = -ENOSYS;
        return;
    }
    const auto descriptor = static_cast<int>(registers[REG_RDI]);
    const auto* path = reinterpret_cast<const char*>(registers[REG_RSI]);
    // The fourth argument is in r10, since the syscall instruction overwrites rcx.
    const auto flags = static_cast<int>(registers[REG_R10]);
    if (path == nullptr || path[0] != '\0' || !(flags & AT_EMPTY_PATH)) {
        registers[REG_RAX] = -EACCES;
        return;
    }
    // The interrupted code may be about to read errno.
    const int saved_errno = errno;
    const long result = syscall(SYS_fstat, descriptor, registers[REG_RDX]);
    // syscall() gives -1 and sets errno, but the trapped caller expects the kernel's negated code:
    // EBADF (9) goes back as -9.
    registers[REG_RAX] = result == -1 ? -errno : result;
    errno = saved_errno;
}

}  // namespace

bool install_descriptor_stat_trap() {
    struct sigaction action {};
    action.sa_sigaction = answer_trapped_call;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    return sigaction(SIGSYS, &action, nullptr) == 0;
}

}  // namespace tavro::worker
