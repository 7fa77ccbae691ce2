#include "host/desktop/desktop_backend.h"
#include "host/x11/x11_desktop.h"

#include "host/backend_namespace.h"

namespace tavro::host {

const DesktopBackend& x11_desktop_backend() {
    static const DesktopBackend backend{&x11::create_sampler, &x11::capture_desktop};
    return backend;
}

}  // namespace tavro::host
