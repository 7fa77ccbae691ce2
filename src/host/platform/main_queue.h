// Main queue role: run a task later on the main thread.
#pragma once

#include <cstddef>
#include <functional>

namespace tavro::platform {

// True exactly on the process's main thread.
bool is_main_thread();

// Returns at once, from any thread; the task runs later on the main thread,
// never inside this call, and is destroyed after it has run.
void run_on_main_queue(std::function<void()> task);

// For a main thread that does not serve the queue: when called on the main
// thread outside a turn of the queue, runs there at once the tasks queued and
// not yet run, oldest first, and returns how many ran. Inside a turn, or on
// another thread, it runs nothing: the queue is served, and they run in
// their turn. Either way each task runs once.
std::size_t run_unserved_tasks();

}  // namespace tavro::platform
