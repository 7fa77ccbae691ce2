// The sampler of the Linux desktop backends: each backend shows its own kind.
#pragma once

#include "host/platform/desktop_services.h"

namespace tavro::platform {

class Sampler {
public:
    virtual ~Sampler() = default;
    // Returns at once; later calls `handler` exactly once, with how the pick ended.
    virtual void show(SelectionHandler handler) = 0;
};

}  // namespace tavro::platform
