// What a portal Request's Response says about a colour pick.
#pragma once

#include <glib.h>

#include "host/platform/desktop_services.h"

#include "host/backend_namespace.h"

namespace tavro::host::portal {

// The picked colour (taken as sRGB, values unchanged); for a success (0)
// without a usable colour, a colour the readout reports unreadable; the
// user's cancel for 1; unavailable for an ended interaction (2) or any other
// code, which the backend gives when it cannot pick.
Selection selection_of_response(guint32 response, GVariant* results);

}  // namespace tavro::host::portal
