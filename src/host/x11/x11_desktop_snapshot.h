// The X11 desktop at a pick: what one walk of the window tree and one look
// at the pointer and the monitors gave, on one connection, closed before the
// snapshot is handed on. Its questions are answered from these values alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/desktop/desktop_snapshot.h"
#include "host/x11/x11_monitors.h"
#include "host/x11/x11_top_levels.h"

#include "host/backend_namespace.h"

namespace tavro::host {

class X11DesktopSnapshot final : public DesktopSnapshot {
public:
    // A desktop that could not be read: no cursor position, windows, screens
    // or window list.
    X11DesktopSnapshot();
    // `monitors` primary first, never empty; `bottom_to_top` the root's children.
    X11DesktopSnapshot(DesktopPoint cursor, std::vector<RootRect> monitors, std::int32_t own_pid,
                       std::vector<TopLevel> bottom_to_top);

    DesktopPoint cursor_position() const override { return cursor_; }
    // x11_application_windows.cpp
    std::vector<WindowRef> application_windows() const override;
    std::vector<DesktopRect> screen_frames() const override;
    // x11_window_list.cpp
    std::unique_ptr<WindowList> copy_window_list(std::uint32_t options, std::uint32_t window_number) const override;
    std::int32_t own_process_id() const override { return own_pid_; }

private:
    bool read_ = false;
    DesktopPoint cursor_;
    std::vector<RootRect> monitors_;
    std::int32_t own_pid_ = 0;
    std::vector<TopLevel> bottom_to_top_;
};

}  // namespace tavro::host
