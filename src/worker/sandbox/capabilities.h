// Capabilities are a thread's own: each thread drops its sets itself, and a
// new thread starts with its creator's.
#pragma once

#include <functional>

namespace tavro::worker {

// Empties the calling thread's bounding set (while it holds CAP_SETPCAP).
void drop_bounding_set();

// Empties every capability set of the calling thread: bounding (where
// CAP_SETPCAP allows it), ambient, inheritable, permitted, effective. True
// when all of them are empty afterwards.
bool drop_capabilities();

// Runs `work` on a thread of its own that has dropped its capabilities
// first, so that the threads a library starts and keeps there have none
// either; returns once it has run.
void run_without_capabilities(const std::function<void()>& work);

}  // namespace tavro::worker
