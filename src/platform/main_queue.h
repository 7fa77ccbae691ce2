// Main queue role: run a task later on the main thread.
#pragma once

#include <functional>

namespace tavro::platform {

// True exactly on the process's main thread.
bool is_main_thread();

// Returns at once, from any thread; the task runs later on the main thread,
// never inside this call, and is destroyed after it has run.
void run_on_main_queue(std::function<void()> task);

}  // namespace tavro::platform
