// The portal backend's desktop roles, gathered into its table by
// portal_desktop_backend.cpp.
#pragma once

#include "host/platform/desktop_services.h"

#include "host/backend_namespace.h"

namespace tavro::host::portal {

SamplerRef create_sampler();

// True when the session bus offers the portal's Screenshot interface at a
// version with PickColor. Synchronous, on a connection and main context of
// its own.
bool session_offers_color_pick();

}  // namespace tavro::host::portal
