/*
 * Builds the X11 table of desktop functions once, on first call; entries are positional, so their
 * order must match DesktopBackend's.
 */
#include "host/desktop/desktop_backend.h"
#include "host/x11/x11_desktop.h"

#include "host/backend_namespace.h"

namespace tavro::host {

const DesktopBackend& x11_desktop_backend() {
    static const DesktopBackend backend{
        &x11::create_sampler, &x11::cursor_position,  &x11::application_windows,
        &x11::screen_frames,  &x11::copy_window_list, &x11::own_process_id,
    };
    return backend;
}

}  // namespace tavro::host
