// The desktop role functions the logic calls, forwarded to the chosen backend
// and to the snapshot it captured. Only the sampler's worker chooses; the
// capture, which a pick makes once it has a colour, takes the backend chosen
// by then and never probes, and the questions asked of a snapshot are
// answered from it, so the host's main thread never waits for a display
// server or bus to answer.
#include <utility>

#include "host/platform/desktop_services.h"
#include "host/desktop/choosing_sampler.h"
#include "host/desktop/desktop_backend.h"
#include "host/desktop/desktop_snapshot.h"
#include "host/desktop/sampler.h"
#include "host/platform/window_list.h"

namespace tavro::platform {

using host::chosen_desktop_backend;

SamplerRef create_sampler() {
    return host::make_choosing_sampler();
}

void show_sampler(Sampler& sampler, SelectionHandler handler) {
    sampler.show(std::move(handler));
}

DesktopSnapshotRef capture_desktop() {
    return chosen_desktop_backend().capture_desktop();
}

DesktopPoint cursor_position(const DesktopSnapshot& desktop) {
    return desktop.cursor_position();
}

std::vector<WindowRef> application_windows(const DesktopSnapshot& desktop) {
    return desktop.application_windows();
}

std::vector<DesktopRect> screen_frames(const DesktopSnapshot& desktop) {
    return desktop.screen_frames();
}

std::unique_ptr<WindowList> copy_window_list(const DesktopSnapshot& desktop, std::uint32_t options,
                                             std::uint32_t window_number) {
    return desktop.copy_window_list(options, window_number);
}

std::int32_t own_process_id(const DesktopSnapshot& desktop) {
    return desktop.own_process_id();
}

}  // namespace tavro::platform
