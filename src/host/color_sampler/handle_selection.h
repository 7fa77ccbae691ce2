// The sampler's selection handler: the hop from the sampler's thread to the
// main thread.
#pragma once

#include "host/platform/desktop_services.h"
#include "tavro_vision.h"

namespace tavro {

// Reads the cursor position now (for a picked colour) and queues the
// delivery of how the pick ended on the main queue. Any thread; converts
// nothing and never calls `callback` itself.
void handle_selection(tavro_color_callback callback, platform::Selection selection);

}  // namespace tavro
