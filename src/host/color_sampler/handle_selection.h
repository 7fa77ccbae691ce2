// The sampler's selection handler: the hop from the sampler's thread to the
// main thread.
#pragma once

#include "host/platform/desktop_services.h"
#include "tavro_vision.h"

namespace tavro {

// For a picked colour, captures the desktop now and reads the cursor
// position from it; then queues the delivery of how the pick ended on the
// main queue. Any thread; converts nothing and never calls `callback` itself.
void handle_selection(tavro_color_callback callback, platform::Selection selection);

}  // namespace tavro
