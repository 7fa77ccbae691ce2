// The X11 backend's desktop roles, gathered into its table by x11_desktop_backend.cpp.
#pragma once

#include "host/platform/desktop_services.h"

#include "host/backend_namespace.h"

namespace tavro::host::x11 {

SamplerRef create_sampler();
// The desktop now, read on a connection of the calling thread's own.
DesktopSnapshotRef capture_desktop();

}  // namespace tavro::host::x11
