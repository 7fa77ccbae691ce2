// Keeps a lost X server from ending the host's process through SIGPIPE.
#pragma once

#include "host/backend_namespace.h"

namespace tavro::host {

// While a shield lives on a thread, a write there to a socket whose peer has
// gone fails with EPIPE instead of raising SIGPIPE, whose default action ends
// the whole process. Shields on one thread may overlap and end in any order:
// the last to end discards a SIGPIPE raised meanwhile and unblocks SIGPIPE
// again unless the thread had blocked it itself. A SIGPIPE that was already
// pending stays pending.
class SigpipeShield {
public:
    SigpipeShield();
    ~SigpipeShield();
    SigpipeShield(const SigpipeShield&) = delete;
    SigpipeShield& operator=(const SigpipeShield&) = delete;
};

// The same as a shield's construction and end, for an owner that cannot hold
// one, such as a deleter. Calls pair up on the calling thread.
void raise_sigpipe_shield();
void lower_sigpipe_shield();

}  // namespace tavro::host
