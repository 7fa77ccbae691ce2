// The ICC profile of the monitor under a point, as X colour management
// publishes it on the root window.
#pragma once

#include "host/x11/x11_connection.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "host/backend_namespace.h"

namespace tavro::host {

// Larger than any display profile, and than the largest profiles lcms2 makes
// with the biggest colour tables real profiles use; a root property above it
// is not read, so another client cannot make each pick read and hold
// hundreds of megabytes.
inline constexpr std::size_t kMaxProfileBytes = std::size_t{16} << 20;

// The profile bytes of the monitor containing (root_x, root_y): root
// property _ICC_PROFILE_n for the n-th monitor of RandR's list, _ICC_PROFILE
// for the first one and for a point on no monitor. None when the property is
// absent or is not CARDINAL data of format 8. Empty bytes, which no
// conversion accepts, for a profile that cannot be used: empty, larger than
// kMaxProfileBytes, changed while it was read, or not read whole because the
// connection broke or memory ran out.
std::optional<std::vector<unsigned char>> read_display_profile(X11Connection& connection, int root_x, int root_y);

}  // namespace tavro::host
