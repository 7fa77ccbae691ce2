#include "handle_selection.h"

#include <utility>

#include "deliver_sample.h"
#include "host/platform/main_queue.h"

namespace tavro {

void handle_selection(tavro_color_callback callback, platform::Selection selection) {
    // The origin is judged where the cursor is now, not where it is when the
    // delivery runs. A pick without a colour has no origin, and may follow a
    // lost server.
    const platform::DesktopPoint cursor =
        selection.color ? platform::cursor_position() : platform::DesktopPoint{};
    PendingDelivery delivery{std::move(selection.color), selection.is_unavailable, callback, cursor.x, cursor.y};
    platform::run_on_main_queue([delivery = std::move(delivery)] { deliver_sample(delivery); });
}

}  // namespace tavro
