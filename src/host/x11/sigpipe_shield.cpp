#include "host/x11/sigpipe_shield.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

struct ThreadShield {
    int depth = 0;
    bool was_blocked = false;
    bool was_pending = false;
};

thread_local ThreadShield thread_shield;

sigset_t sigpipe_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

void raise_sigpipe_shield() {
    ThreadShield& shield = thread_shield;
    if (shield.depth++ > 0) return;
    shield.was_pending = sigpipe_pending();
    const sigset_t pipe = sigpipe_only();
    sigset_t previous_mask;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_mask);
    shield.was_blocked = sigismember(&previous_mask, SIGPIPE) == 1;
}

void lower_sigpipe_shield() {
    ThreadShield& shield = thread_shield;
    if (shield.depth == 0 || --shield.depth > 0) return;
    const sigset_t pipe = sigpipe_only();
    // A write under the shield leaves its SIGPIPE pending on this thread;
    // take it before unblocking could deliver it.
    if (!shield.was_pending && sigpipe_pending()) {
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe, nullptr, &no_wait);
    }
    if (!shield.was_blocked) pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

SigpipeShield::SigpipeShield() {
    raise_sigpipe_shield();
}

SigpipeShield::~SigpipeShield() {
    lower_sigpipe_shield();
}

}  // namespace tavro::host
