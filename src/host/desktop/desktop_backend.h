// The desktop roles a pick uses, filled by one backend per kind of desktop.
// The logic calls the role functions of desktop_services.h and window_list.h;
// they forward to the backend chosen for this process, and to the desktop
// snapshot it captured.
#pragma once

#include "host/platform/desktop_services.h"

#include "host/backend_namespace.h"

namespace tavro::host {

struct DesktopBackend {
    SamplerRef (*create_sampler)();
    // The desktop now (see desktop_snapshot.h); the pick's thread calls it
    // when the user has picked.
    DesktopSnapshotRef (*capture_desktop)();
};

// A desktop with no cursor position, windows, screens or window list, for
// the backends that see none of them.
DesktopSnapshotRef capture_empty_desktop();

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
