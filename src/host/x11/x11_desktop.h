// The X11 backend's desktop roles, gathered into its table by x11_desktop_backend.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/platform/desktop_services.h"
#include "host/platform/window_list.h"

#include "host/backend_namespace.h"

namespace tavro::host::x11 {

SamplerRef create_sampler();
DesktopPoint cursor_position();
std::vector<WindowRef> application_windows();
std::vector<DesktopRect> screen_frames();
std::unique_ptr<WindowList> copy_window_list(std::uint32_t options, std::uint32_t window_number);
std::int32_t own_process_id();

}  // namespace tavro::host::x11
