// Process role: what a child forked from the host must start afresh. A child
// has only the thread that forked; state that waits on the parent's other
// threads would wait for good.
#pragma once

namespace tavro::platform {

// From now on `reset` runs in every child forked from this process, right
// after the fork, while the child has one thread. Any thread; call once for
// each `reset`.
void reset_in_forked_children(void (*reset)());

}  // namespace tavro::platform
