// The capture of the X11 desktop, on a connection of its own that is opened,
// used and closed on the calling thread: the pick's, once the user has
// clicked, so that the host's main thread never talks to the server.
#include "host/x11/x11_desktop_snapshot.h"

#include <unistd.h>

#include <exception>
#include <utility>

#include "host/x11/x11_client_pid.h"
#include "host/x11/x11_connection.h"
#include "host/x11/x11_desktop.h"
#include "host/x11/x11_window_properties.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// The centre of the pixel under the pointer, in the desktop space (origin at
// the bottom-left corner of the primary monitor, y up), so that it lies
// inside the same window frames there as it does on the root.
DesktopPoint desktop_point(int root_x, int root_y, const RootRect& primary) {
    return {root_x - primary.x + 0.5, (primary.y + primary.height) - root_y - 0.5};
}

// Null when there is no server or the connection broke part way: what a
// broken connection cut short or made up is not the desktop.
std::shared_ptr<X11DesktopSnapshot> read_desktop() {
    const auto connection = X11Connection::open();
    if (!connection) return nullptr;
    const xcb_window_t root = connection->root();
    // The pointer first: it is where the user has just clicked.
    const auto pointer = connection->round_trip(
        [&](auto* c, auto** e) { return xcb_query_pointer_reply(c, xcb_query_pointer(c, root), e); });
    std::vector<RootRect> monitors = monitors_primary_first(*connection);
    const WindowAtoms atoms = intern_window_atoms(*connection);
    const ClientPids pids(*connection);
    const std::int32_t own_pid = pids.own();
    std::vector<TopLevel> bottom_to_top = read_top_levels(*connection, atoms, pids);
    if (!pointer || connection->broken()) return nullptr;
    const DesktopPoint cursor = desktop_point(pointer->root_x, pointer->root_y, monitors.front());
    return std::make_shared<X11DesktopSnapshot>(cursor, std::move(monitors), own_pid, std::move(bottom_to_top));
}

}  // namespace

X11DesktopSnapshot::X11DesktopSnapshot() : own_pid_(static_cast<std::int32_t>(getpid())) {}

X11DesktopSnapshot::X11DesktopSnapshot(DesktopPoint cursor, std::vector<RootRect> monitors, std::int32_t own_pid,
                                       std::vector<TopLevel> bottom_to_top)
    : read_(true),
      cursor_(cursor),
      monitors_(std::move(monitors)),
      own_pid_(own_pid),
      bottom_to_top_(std::move(bottom_to_top)) {}

std::vector<DesktopRect> X11DesktopSnapshot::screen_frames() const {
    std::vector<DesktopRect> frames;
    for (const RootRect& monitor : monitors_) {
        frames.push_back(to_desktop_space(monitor, monitors_.front()));
    }
    return frames;
}

DesktopSnapshotRef x11::capture_desktop() {
    // A late or lost server, and memory running out while reading, give a
    // desktop without windows; only the empty one may still throw.
    try {
        if (auto snapshot = read_desktop()) return snapshot;
    } catch (const std::exception&) {
    }
    return std::make_shared<X11DesktopSnapshot>();
}

}  // namespace tavro::host
