// The desktop of a backend that sees no pointer, windows or screens: a pick on
// it never finds a host window, so every readable pick lies elsewhere.
#include <unistd.h>

#include "host/desktop/desktop_backend.h"
#include "host/desktop/desktop_snapshot.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

class EmptyDesktop final : public DesktopSnapshot {
public:
    DesktopPoint cursor_position() const override { return {}; }
    std::vector<WindowRef> application_windows() const override { return {}; }
    std::vector<DesktopRect> screen_frames() const override { return {}; }
    std::unique_ptr<WindowList> copy_window_list(std::uint32_t, std::uint32_t) const override { return nullptr; }
    std::int32_t own_process_id() const override { return static_cast<std::int32_t>(getpid()); }
};

}  // namespace

DesktopSnapshotRef capture_empty_desktop() {
    return std::make_shared<EmptyDesktop>();
}

}  // namespace tavro::host
