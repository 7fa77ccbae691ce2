#include "handle_selection.h"

#include <utility>

#include "deliver_sample.h"
#include "host/platform/main_queue.h"
#include "host/run_catching_all.h"

namespace tavro {

void handle_selection(tavro_color_callback callback, platform::Selection selection) {
    // The origin is judged on the desktop as it is now, the cursor where it
    // is now, not as they are when the delivery runs. A pick without a colour
    // has no origin, and may follow a lost server. A desktop that cannot even
    // be held (no memory) leaves the pick without an origin to tell.
    platform::DesktopSnapshotRef desktop;
    if (selection.color) {
        desktop = run_catching_all([] { return platform::capture_desktop(); },
                                   [](const char*) { return platform::DesktopSnapshotRef(); });
        if (!desktop) selection = platform::Selection::unavailable();
    }
    const platform::DesktopPoint cursor = desktop ? platform::cursor_position(*desktop) : platform::DesktopPoint{};
    PendingDelivery delivery{std::move(selection.color), selection.is_unavailable, callback, cursor.x, cursor.y,
                             std::move(desktop)};
    platform::run_on_main_queue([delivery = std::move(delivery)] { deliver_sample(delivery); });
}

}  // namespace tavro
