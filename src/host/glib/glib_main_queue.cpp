// The main queue over GLib's default main context, which GTK and Qt hosts run
// on their main thread.
#include "host/platform/main_queue.h"

#include <glib.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace tavro::platform {
namespace {

using Task = std::function<void()>;

// A task and whether it has been taken to run: by its source's dispatch, or
// by run_unserved_tasks on a main thread that never iterates the context.
// Whoever takes it first runs it; the other finds it taken.
struct QueuedTask {
    Task task;
    std::atomic<bool> taken{false};
};
using QueuedTaskRef = std::shared_ptr<QueuedTask>;

// The tasks queued and not yet taken, each with its own reference to its
// source. Never destroyed: a worker may queue while the process exits.
struct Waiting {
    std::mutex mutex;
    std::vector<std::pair<QueuedTaskRef, GSource*>> tasks;
};

Waiting& waiting();

// The lock is held across fork, so that the child's copy is whole.
void hold_during_fork() {
    waiting().mutex.lock();
}

void release_after_fork() {
    waiting().mutex.unlock();
}

// A child inherits the parent's queued deliveries, with their sources on its
// copy of the default context; they are the parent's to run, and would call
// a callback a second time. Taken here, they never run in the child. Their
// sources are left alone: the context's lock may be held by a thread the
// child lacks.
void drop_in_child() {
    Waiting& all = waiting();
    for (auto& entry : all.tasks) entry.first->taken.store(true);
    all.tasks.clear();
    all.mutex.unlock();
}

Waiting& waiting() {
    static Waiting* const instance = [] {
        auto* created = new Waiting;
        pthread_atfork(&hold_during_fork, &release_after_fork, &drop_in_child);
        return created;
    }();
    return *instance;
}

// Drops the entry of `task` if it is still there; its source reference is
// released outside the lock.
void forget(const QueuedTask* task) {
    GSource* source = nullptr;
    {
        Waiting& all = waiting();
        const std::lock_guard lock(all.mutex);
        const auto found =
            std::find_if(all.tasks.begin(), all.tasks.end(), [&](const auto& entry) { return entry.first.get() == task; });
        if (found == all.tasks.end()) return;
        source = found->second;
        all.tasks.erase(found);
    }
    g_source_unref(source);
}

// GLib's context lock orders the queuing thread's writes before the main
// thread's run, but ThreadSanitizer cannot see into an uninstrumented GLib;
// these tell it about that hand-over.
void hand_over(QueuedTaskRef* task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(task);
#else
    (void)task;
#endif
}

void take_over(QueuedTaskRef* task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(task);
#else
    (void)task;
#endif
}

gboolean run_task(gpointer data) {
    auto* held = static_cast<QueuedTaskRef*>(data);
    take_over(held);
    const QueuedTaskRef task = *held;
    forget(task.get());
    if (!task->taken.exchange(true)) task->task();
    return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) {
    auto* held = static_cast<QueuedTaskRef*>(data);
    take_over(held);
    delete held;
}

struct SourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
};

}  // namespace

bool is_main_thread() {
    return gettid() == getpid();
}

void run_on_main_queue(std::function<void()> task) {
    // An idle source runs in a later iteration of the context, never inside
    // this call, whichever thread makes it. g_main_context_invoke would not
    // promise that: it runs the task at once when nobody owns the context.
    std::unique_ptr<GSource, SourceUnref> source(g_idle_source_new());
    // Default rather than idle priority, so that a busy host (redraws,
    // input) does not hold the delivery back indefinitely.
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    auto queued = std::make_shared<QueuedTask>();
    queued->task = std::move(task);
    auto held = std::make_unique<QueuedTaskRef>(queued);
    {
        Waiting& all = waiting();
        const std::lock_guard lock(all.mutex);
        all.tasks.emplace_back(queued, source.get());
        g_source_ref(source.get());  // the entry's own, taken once the entry is in
    }
    hand_over(held.get());
    // From here the source owns its reference to the task and drops it after
    // the task has run or the source was destroyed.
    g_source_set_callback(source.get(), run_task, held.release(), destroy_task);
    // Attaching wakes the context if it is blocked in poll on another thread.
    g_source_attach(source.get(), g_main_context_default());
}

std::size_t run_unserved_tasks() {
    // Inside a turn of the default context (a GTK or Qt host's handler) the
    // queue is served, and its tasks run in their turn.
    if (!is_main_thread() || g_main_context_is_owner(g_main_context_default())) return 0;
    std::vector<std::pair<QueuedTaskRef, GSource*>> taken;
    {
        Waiting& all = waiting();
        const std::lock_guard lock(all.mutex);
        taken.swap(all.tasks);
    }
    // Every source is off the context before any task runs, so that a task
    // that throws leaves none of them behind to run a second time.
    std::vector<QueuedTaskRef> to_run;
    to_run.reserve(taken.size());
    for (auto& [task, source] : taken) {
        g_source_destroy(source);
        g_source_unref(source);
        if (!task->taken.exchange(true)) to_run.push_back(std::move(task));
    }
    for (const QueuedTaskRef& task : to_run) task->task();
    return to_run.size();
}

}  // namespace tavro::platform
