// One colour pick through the desktop portal's Screenshot.PickColor.
#pragma once

#include <chrono>

#include "host/platform/desktop_services.h"

#include "host/backend_namespace.h"

namespace tavro::host::portal {

// Runs the pick to its end on the calling thread, on a main context of its
// own, and releases everything it used before returning. The picked colour
// (sRGB, values unchanged); a colour the readout reports unreadable when the
// portal reports success without a usable colour; the user's cancel when the
// portal says so; unavailable for an ended interaction or another code, any
// bus error, the portal leaving the bus, and a pick left unanswered for the
// limit (its request is then closed).
Selection pick_color_through_portal();

// How long a pick waits for the portal's answer: the portal itself never
// gives up on a backend that does not answer.
inline constexpr std::chrono::milliseconds kUnansweredPickLimit = std::chrono::minutes(5);

// For tests only: the limit of the picks started from now on. Internal to
// the library, never exported.
void set_unanswered_pick_limit_for_testing(std::chrono::milliseconds limit);

}  // namespace tavro::host::portal
