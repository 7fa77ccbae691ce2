// The main queue over GLib's default main context, which GTK and Qt hosts run
// on their main thread.
#include "platform/main_queue.h"

#include <glib.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace tavro::platform {
namespace {

using Task = std::function<void()>;

// GLib's context lock orders the queuing thread's writes before the main
// thread's run, but ThreadSanitizer cannot see into an uninstrumented GLib;
// these tell it about that hand-over.
void hand_over(Task* task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(task);
#else
    (void)task;
#endif
}

void take_over(Task* task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(task);
#else
    (void)task;
#endif
}

gboolean run_task(gpointer data) {
    Task* task = static_cast<Task*>(data);
    take_over(task);
    (*task)();
    return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) {
    Task* task = static_cast<Task*>(data);
    take_over(task);
    delete task;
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
    auto owned = std::make_unique<Task>(std::move(task));
    hand_over(owned.get());
    // From here the source owns the task and destroys it after it has run.
    g_source_set_callback(source.get(), run_task, owned.release(), destroy_task);
    // Attaching wakes the context if it is blocked in poll on another thread.
    g_source_attach(source.get(), g_main_context_default());
}

}  // namespace tavro::platform
