// The delivery step of a pick: on the main thread, it ends the pick and calls
// the host's callback once.
#pragma once

#include "host/platform/desktop_services.h"
#include "tavro_vision.h"

namespace tavro {

// What the selection handler fixed for the delivery.
struct PendingDelivery {
    platform::ColorRef picked;  // null when the pick ended without a colour
    bool unavailable = false;   // without a colour, and not by the user's cancel
    tavro_color_callback callback = nullptr;
    double cursor_x = 0;        // desktop space, when the handler ran
    double cursor_y = 0;
};

// Closes the open pick first (so the callback may start a new one), then
// calls the callback exactly once: zeros, PICK_NONE and "" for the user's
// cancel; zeros, PICK_NONE and "unavailable" for a pick that could not be
// offered or finished; zeros, PICK_NONE and "unreadable" for a colour that
// does not convert; else the colour, its pick origin and its space's name,
// valid during the call. Nothing thrown leaves it but a forced unwind: a
// failure before the callback is delivered as unavailable, and what the
// callback throws is dropped.
void deliver_sample(const PendingDelivery& delivery);

}  // namespace tavro
