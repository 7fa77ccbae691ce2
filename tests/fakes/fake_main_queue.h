// A main queue that the test drains by hand, and a scriptable main-thread test.
#pragma once

#include <cstddef>
#include <functional>

namespace tavro::fakes {

// Forgets queued tasks and makes the calling thread count as the main one.
void reset_main_queue();

// From now on is_main_thread() answers `main` on every thread, until the
// next reset.
void set_is_main_thread(bool main);

// From now on queueing a task runs `thrower` instead, until the next reset
// (or a null thrower).
void make_queueing_throw(std::function<void()> thrower);

// From now on the main thread counts as not serving the queue (a host that
// never iterates its loop), until the next reset: run_unserved_tasks() then
// runs what is queued. By default it counts as served.
void set_main_queue_unserved();

// Tasks queued and not yet run.
std::size_t queued_task_count();

// Runs the tasks queued before this call, oldest first; tasks they queue wait
// for the next call. Returns how many ran.
std::size_t run_queued_tasks();

}  // namespace tavro::fakes
