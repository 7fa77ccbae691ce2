// The desktop snapshot of the Linux desktop backends: each backend captures
// its own kind, and answers the role calls from what it captured.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/platform/desktop_services.h"
#include "host/platform/window_list.h"

namespace tavro::platform {

class DesktopSnapshot {
public:
    virtual ~DesktopSnapshot() = default;
    virtual DesktopPoint cursor_position() const = 0;
    virtual std::vector<WindowRef> application_windows() const = 0;
    virtual std::vector<DesktopRect> screen_frames() const = 0;
    virtual std::unique_ptr<WindowList> copy_window_list(std::uint32_t options, std::uint32_t window_number) const = 0;
    virtual std::int32_t own_process_id() const = 0;
};

}  // namespace tavro::platform
