// The portal backend's desktop roles, gathered into its table by
// portal_desktop_backend.cpp.
#pragma once

#include "platform/desktop_services.h"

namespace tavro::platform::portal {

SamplerRef create_sampler();

// True when the session bus offers the portal's Screenshot interface at a
// version with PickColor. Synchronous, on a connection and main context of
// its own.
bool session_offers_color_pick();

}  // namespace tavro::platform::portal
