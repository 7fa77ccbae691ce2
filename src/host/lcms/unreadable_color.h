// A colour that was picked but cannot be read: it has no sRGB form, so the
// colour readout reports it unreadable.
#pragma once

#include "host/platform/desktop_services.h"

#include "host/backend_namespace.h"

namespace tavro::host {

ColorRef make_unreadable_color();

}  // namespace tavro::host
