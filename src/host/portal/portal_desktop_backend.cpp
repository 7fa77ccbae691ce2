// The portal reports a colour and no position, and a Wayland client sees no
// global pointer, windows or screens: no host window is ever found under the
// pick, so every readable pick lies elsewhere.
#include <unistd.h>

#include "host/desktop/desktop_backend.h"
#include "host/portal/portal_desktop.h"

#include "host/backend_namespace.h"

namespace tavro::host {

const DesktopBackend& portal_desktop_backend() {
    static const DesktopBackend backend{
        &portal::create_sampler,
        [] { return DesktopPoint{}; },
        [] { return std::vector<WindowRef>{}; },
        [] { return std::vector<DesktopRect>{}; },
        [](std::uint32_t, std::uint32_t) { return std::unique_ptr<WindowList>(); },
        [] { return static_cast<std::int32_t>(getpid()); },
    };
    return backend;
}

}  // namespace tavro::host
