// The namespace of the host's backends. They implement the platform roles,
// so the roles' types (colours, points, windows) are theirs to name as is.
#pragma once

namespace tavro::platform {}

#include "host/backend_namespace.h"

namespace tavro::host {
using namespace tavro::platform;
}  // namespace tavro::host
