/*
 * Ends a pick and reports it through one callback call: no colour gives an empty name, a failed
 * conversion "unreadable", and a converted colour goes out with its origin.
 */
#include "deliver_sample.h"

#include <optional>

#include "find_pick_origin.h"
#include "open_pick.h"
#include "read_sampled_color.h"

namespace tavro {

void deliver_sample(const PendingDelivery& delivery) {
    // This comes before the callback: while a sampler is held, tavro_sample_color returns 0, so
    // the callback could not start a new pick.
    close_open_pick();

    const tavro_color_callback callback = delivery.callback;
    const platform::ColorRef picked = delivery.picked;
    if (!picked) {
        callback(0, 0, 0, 0, 0, 0, PICK_NONE, "");
        return;
    }
    const std::optional<SampledColor> color = read_sampled_color(*picked);
    if (!color) {
        callback(0, 0, 0, 0, 0, 0, PICK_NONE, "unreadable");
        return;
    }
    const PickOrigin origin = find_pick_origin(delivery.cursor_x, delivery.cursor_y);
    // The name lives in `color`, which this run owns until the callback returns.
    callback(color->native_red, color->native_green, color->native_blue, color->srgb_red, color->srgb_green,
             color->srgb_blue, origin, color->color_space_name.c_str());
}

}  // namespace tavro
