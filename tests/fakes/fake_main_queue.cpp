/*
 * Holds queued tasks until they are run, on the thread that asks for it. One mutex guards the
 * queue and the scripted answers, and it is released before a task or thrower runs, so both may
 * queue more work or change the script.
 */
#include "fake_main_queue.h"

#include "host/platform/main_queue.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tavro::fakes {
namespace {

// Tasks may be queued from any thread, so the queue has a lock.
std::mutex queue_mutex;
std::deque<std::function<void()>> queued_tasks;
// Set at static initialisation, so until a reset the thread that initialises this file counts as
// main.
std::thread::id main_thread_id = std::this_thread::get_id();
std::optional<bool> scripted_main_thread;
std::function<void()> queueing_thrower;
bool unserved = false;

}  // namespace

void reset_main_queue() {
    std::lock_guard lock(queue_mutex);
    queued_tasks.clear();
    main_thread_id = std::this_thread::get_id();
    scripted_main_thread.reset();
    queueing_thrower = nullptr;
    unserved = false;
}

void set_main_queue_unserved() {
    std::lock_guard lock(queue_mutex);
    unserved = true;
}

void make_queueing_throw(std::function<void()> thrower) {
    std::lock_guard lock(queue_mutex);
    queueing_thrower = std::move(thrower);
}

void set_is_main_thread(bool main) {
    std::lock_guard lock(queue_mutex);
    scripted_main_thread = main;
}

std::size_t queued_task_count() {
    std::lock_guard lock(queue_mutex);
    return queued_tasks.size();
}

std::size_t run_queued_tasks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue_mutex);
        // Swapping empties the shared queue at once: with two tasks queued, where the first queues
        // a third, this call runs and counts two and leaves one.
        batch.swap(queued_tasks);
    }
    const std::size_t count = batch.size();
    while (!batch.empty()) {
        // If a task throws, the rest of the batch is dropped unrun.
        auto task = std::move(batch.front());
        batch.pop_front();
        task();
    }
    return count;
}

}  // namespace tavro::fakes

namespace tavro::platform {

bool is_main_thread() {
    std::lock_guard lock(fakes::queue_mutex);
    return fakes::scripted_main_thread.value_or(std::this_thread::get_id() == fakes::main_thread_id);
}

std::size_t run_unserved_tasks() {
    {
        std::lock_guard lock(fakes::queue_mutex);
        if (!fakes::unserved) return 0;
    }
    // is_main_thread locks queue_mutex itself, so the block above has to end first.
    return is_main_thread() ? fakes::run_queued_tasks() : 0;
}

void run_on_main_queue(std::function<void()> task) {
    std::function<void()> thrower;
    {
        std::lock_guard lock(fakes::queue_mutex);
        if (!fakes::queueing_thrower) {
            fakes::queued_tasks.push_back(std::move(task));
            return;
        }
        thrower = fakes::queueing_thrower;
    }
    thrower();
}

}  // namespace tavro::platform
