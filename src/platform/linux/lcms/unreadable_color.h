// A colour that was picked but cannot be read: it has no sRGB form, so the
// colour readout reports it unreadable.
#pragma once

#include "platform/desktop_services.h"

namespace tavro::platform::linux_backend {

ColorRef make_unreadable_color();

}  // namespace tavro::platform::linux_backend
