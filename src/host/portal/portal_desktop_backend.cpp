// The portal reports a colour and no position, and a Wayland client sees no
// global pointer, windows or screens: no host window is ever found under the
// pick, so every readable pick lies elsewhere.
#include "host/desktop/desktop_backend.h"
#include "host/portal/portal_desktop.h"

#include "host/backend_namespace.h"

namespace tavro::host {

const DesktopBackend& portal_desktop_backend() {
    static const DesktopBackend backend{&portal::create_sampler, &capture_empty_desktop};
    return backend;
}

}  // namespace tavro::host
