// What a portal Request's Response says about a colour pick.
#pragma once

#include <glib.h>

#include "platform/desktop_services.h"

namespace tavro::platform::portal {

// The picked colour (taken as sRGB, values unchanged); null for a cancel (1),
// an ended interaction (2) or any other code; for a success (0) without a
// usable colour, a colour the readout reports unreadable.
ColorRef color_of_response(guint32 response, GVariant* results);

}  // namespace tavro::platform::portal
