/*
 * Empties the calling thread's capability sets and reads them back, so that success rests on what
 * the kernel reports; a helper runs work on a thread that has gone through this first.
 */
#include "worker/sandbox/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace tavro::worker {
namespace {

// PR_CAPBSET_READ fails with EINVAL past the last capability this kernel knows.
bool bounding_set_empty() {
    for (int capability = 0;; ++capability) {
        const int held = prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
        if (held < 0) return true;
        if (held == 1) return false;
    }
}

}  // namespace

void drop_bounding_set() {
    for (int capability = 0; prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability)
        prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
}

bool drop_capabilities() {
    // This goes first: PR_CAPBSET_DROP needs CAP_SETPCAP in the effective set, which the capset
    // below clears.
    drop_bounding_set();
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // Pid 0 means the calling thread; version 3 splits each 64-bit set over two words, so both are
    // cleared and checked.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) return false;
    __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, held) != 0) return false;
    for (const auto& word : held) {
        if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) return false;
    }
    // The ambient set is a subset of permitted and inheritable, empty now.
    return bounding_set_empty();
}

void run_without_capabilities(const std::function<void()>& work) {
    // Capturing by reference holds because join waits until the work has returned.
    std::thread([&] {
        drop_capabilities();
        work();
    }).join();
}

}  // namespace tavro::worker
