// Names of the desktop portal's colour pick on the bus.
#pragma once

#include "host/backend_namespace.h"

namespace tavro::host::portal {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// PickColor came with version 2 of the Screenshot interface.
inline constexpr unsigned kFirstVersionWithPickColor = 2;

}  // namespace tavro::host::portal
