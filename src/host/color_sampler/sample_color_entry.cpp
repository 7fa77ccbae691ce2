// tavro_sample_color: one open pick at a time, started on the main thread.
#include <utility>

#include "handle_selection.h"
#include "open_pick.h"
#include "host/platform/desktop_services.h"
#include "host/platform/forked_child.h"
#include "host/platform/main_queue.h"
#include "host/run_catching_all.h"
#include "tavro_vision.h"

namespace {

// The open pick, from the call that accepted it until its delivery begins,
// and its sampler (null when the sampler could not be made). Only the main
// thread touches them, so they need no lock.
bool gPickOpen = false;
tavro::platform::SamplerRef gSampler;

void start_pick(tavro_color_callback callback) {
    gPickOpen = true;
    gSampler = tavro::platform::create_sampler();
    // The handler holds the callback alone: the sampler holds the handler, so
    // a reference back to the sampler would keep it alive for good. A show
    // that throws has not kept the handler, so the pick never ends by itself.
    tavro::platform::show_sampler(*gSampler, [callback](tavro::platform::Selection selection) {
        tavro::handle_selection(callback, std::move(selection));
    });
}

// A pick that failed to start ends as unavailable through the normal
// delivery, so the callback still runs once, later. When not even that can
// be queued, the pick is closed here and the callback is never called.
int32_t end_failed_start(tavro_color_callback callback) {
    return tavro::run_catching_all(
        [&] {
            tavro::handle_selection(callback, tavro::platform::Selection::unavailable());
            return int32_t{1};
        },
        [](const char*) {
            tavro::close_open_pick();
            return int32_t{-3};
        });
}

// A host whose main thread never serves the main queue would leave a picked
// pick's delivery waiting for good, and every later call would find the pick
// open. Its next call delivers it now, the callback once as always, so that
// the pick closes (or its callback opens the next one).
void deliver_unserved_pick() {
    tavro::run_catching_all([] { tavro::platform::run_unserved_tasks(); }, [](const char*) {});
}

// A child forked while a pick is open has none of the threads that would end
// it: the pick is the parent's, which delivers it, and the child starts with
// no pick open, so that it can pick on its own.
void forget_parents_pick() {
    gSampler.reset();
    gPickOpen = false;
}

void watch_for_forks() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    tavro::platform::reset_in_forked_children(&forget_parents_pick);
}

}  // namespace

void tavro::close_open_pick() {
    gSampler.reset();
    gPickOpen = false;
}

extern "C" int32_t tavro_sample_color(tavro_color_callback callback) {
    if (callback == nullptr) return -1;
    if (!tavro::platform::is_main_thread()) return -2;
    watch_for_forks();
    if (gPickOpen) deliver_unserved_pick();
    if (gPickOpen) return 0;

    return tavro::run_catching_all(
        [&] {
            start_pick(callback);
            return int32_t{1};
        },
        [&](const char*) { return end_failed_start(callback); });
}
