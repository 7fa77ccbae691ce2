// tavro_sample_color: one open pick at a time, started on the main thread.
#include <utility>

#include "handle_selection.h"
#include "open_pick.h"
#include "platform/desktop_services.h"
#include "platform/main_queue.h"
#include "tavro_vision.h"

namespace {

// The open pick's sampler, null when no pick is open. Only the main thread
// touches it, so it needs no lock.
tavro::platform::SamplerRef gSampler;

}  // namespace

void tavro::close_open_pick() {
    gSampler.reset();
}

extern "C" int32_t tavro_sample_color(tavro_color_callback callback) {
    if (callback == nullptr) return -1;
    if (!tavro::platform::is_main_thread()) return -2;
    if (gSampler) return 0;

    gSampler = tavro::platform::create_sampler();
    // The handler holds the callback alone: the sampler holds the handler, so
    // a reference back to the sampler would keep it alive for good.
    tavro::platform::show_sampler(*gSampler, [callback](tavro::platform::ColorRef picked) {
        tavro::handle_selection(callback, std::move(picked));
    });
    return 1;
}
