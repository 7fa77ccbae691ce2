#include "deliver_sample.h"

#include <optional>
#include <string>

#include "find_pick_origin.h"
#include "open_pick.h"
#include "read_sampled_color.h"
#include "host/run_catching_all.h"

namespace tavro {
namespace {

// The eight values of one callback.
struct Outcome {
    SampledColor color;  // all zero for a pick without a colour
    PickOrigin status = PICK_NONE;
};

Outcome without_colour(const char* marker) {
    Outcome outcome;
    outcome.color.color_space_name = marker;  // short enough never to allocate
    return outcome;
}

Outcome read_outcome(const PendingDelivery& delivery) {
    if (!delivery.picked) return without_colour(delivery.unavailable ? PICK_NAME_UNAVAILABLE : PICK_NAME_CANCEL);
    std::optional<SampledColor> color = read_sampled_color(*delivery.picked);
    if (!color) return without_colour(PICK_NAME_UNREADABLE);
    const PickOrigin origin = find_pick_origin(delivery.cursor_x, delivery.cursor_y);
    return Outcome{std::move(*color), origin};
}

}  // namespace

void deliver_sample(const PendingDelivery& delivery) {
    close_open_pick();

    // This runs from the main loop's C code, which an exception must not
    // unwind through. A failure before the callback is not the user's doing.
    const Outcome outcome = run_catching_all([&] { return read_outcome(delivery); },
                                             [](const char*) { return without_colour(PICK_NAME_UNAVAILABLE); });
    const SampledColor& color = outcome.color;
    // The callback is a C function: one that throws anyway has been called
    // once and has nobody above it but that C code, so what it throws ends here.
    run_catching_all(
        [&] {
            delivery.callback(color.native_red, color.native_green, color.native_blue, color.srgb_red,
                              color.srgb_green, color.srgb_blue, outcome.status, color.color_space_name.c_str());
        },
        [](const char*) {});
}

}  // namespace tavro
