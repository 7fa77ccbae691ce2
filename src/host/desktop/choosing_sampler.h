// A sampler that chooses the desktop backend when it is shown, off the
// calling thread.
#pragma once

#include "host/platform/desktop_services.h"

#include "host/backend_namespace.h"

namespace tavro::host {

// Returns at once. Shown, it finds the desktop on a worker of its own (the
// first choice that finds one holds for the process) and shows that
// backend's sampler; the handler is called once, unavailable when no
// desktop is found or the backend's sampler cannot be shown.
SamplerRef make_choosing_sampler();

}  // namespace tavro::host
