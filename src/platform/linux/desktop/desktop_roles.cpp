// The desktop role functions the logic calls, forwarded to the chosen backend.
#include <utility>

#include "platform/desktop_services.h"
#include "platform/linux/desktop/desktop_backend.h"
#include "platform/linux/desktop/sampler.h"
#include "platform/window_list.h"

namespace tavro::platform {

using linux_backend::desktop_backend;

// The backend is looked up on each call: until a display is found the call goes to the absent
// backend, and from then on to the one that was chosen.
SamplerRef create_sampler() {
    return desktop_backend().create_sampler();
}

// Goes to the sampler itself with no backend lookup, so it stays with whatever backend created it.
void show_sampler(Sampler& sampler, SelectionHandler handler) {
    sampler.show(std::move(handler));
}

DesktopPoint cursor_position() {
    return desktop_backend().cursor_position();
}

std::vector<WindowRef> application_windows() {
    return desktop_backend().application_windows();
}

std::vector<DesktopRect> screen_frames() {
    return desktop_backend().screen_frames();
}

// Both arguments pass through unchecked, and the caller owns the returned list.
std::unique_ptr<WindowList> copy_window_list(std::uint32_t options, std::uint32_t window_number) {
    return desktop_backend().copy_window_list(options, window_number);
}

std::int32_t own_process_id() {
    return desktop_backend().own_process_id();
}

}  // namespace tavro::platform
