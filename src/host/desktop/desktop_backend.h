// The desktop roles a pick uses, filled by one backend per kind of desktop.
// The logic calls the role functions of desktop_services.h and window_list.h;
// they forward to the backend chosen for this process.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/platform/desktop_services.h"
#include "host/platform/window_list.h"

#include "host/backend_namespace.h"

namespace tavro::host {

struct DesktopBackend {
    SamplerRef (*create_sampler)();
    DesktopPoint (*cursor_position)();
    std::vector<WindowRef> (*application_windows)();
    std::vector<DesktopRect> (*screen_frames)();
    std::unique_ptr<WindowList> (*copy_window_list)(std::uint32_t options, std::uint32_t window_number);
    std::int32_t (*own_process_id)();
};

// A plain X server: its own sampler, colour-managed, with the pick origin.
const DesktopBackend& x11_desktop_backend();
// A Wayland session: the desktop portal's colour pick, with no pick origin.
const DesktopBackend& portal_desktop_backend();
// No desktop the library can pick on: every pick ends at once as unavailable.
const DesktopBackend& absent_desktop_backend();

// The backend for this process. The first call that finds a desktop decides
// for the life of the process; while none is found, each call looks again,
// so a host started before its session's display still gets one later. It
// may wait for the probes' deadlines: never call it on the host's main thread.
const DesktopBackend& desktop_backend();

// The backend chosen so far, or the absent one while none is; never looks.
const DesktopBackend& chosen_desktop_backend();

// The backend the session offers now, or null when it offers none; looks
// afresh on every call.
const DesktopBackend* find_desktop();

}  // namespace tavro::host
