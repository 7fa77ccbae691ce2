// The desktop role functions the logic calls, forwarded to the chosen backend.
// Only the sampler's worker chooses; the other roles, which a pick uses once
// it has a colour, take the backend chosen by then and never probe, so the
// host's main thread never waits for a display server or bus to answer.
#include <utility>

#include "host/platform/desktop_services.h"
#include "host/desktop/choosing_sampler.h"
#include "host/desktop/desktop_backend.h"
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

DesktopPoint cursor_position() {
    return chosen_desktop_backend().cursor_position();
}

std::vector<WindowRef> application_windows() {
    return chosen_desktop_backend().application_windows();
}

std::vector<DesktopRect> screen_frames() {
    return chosen_desktop_backend().screen_frames();
}

std::unique_ptr<WindowList> copy_window_list(std::uint32_t options, std::uint32_t window_number) {
    return chosen_desktop_backend().copy_window_list(options, window_number);
}

std::int32_t own_process_id() {
    return chosen_desktop_backend().own_process_id();
}

}  // namespace tavro::platform
