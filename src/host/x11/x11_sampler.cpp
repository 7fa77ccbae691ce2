// The sampler on X11: a worker thread with a connection of its own grabs the
// keyboard and then the pointer on the root; a button press picks the pixel
// under the pointer, Escape cancels.
//
// The server may go away or stop answering at any point; the connection
// then breaks (see X11Connection) and the pick ends: as unavailable before
// the click, as an unreadable pixel after it.
#include "host/desktop/sampler.h"
#include "host/lcms/unreadable_color.h"
#include "host/x11/root_pixel_color.h"
#include "host/x11/x11_connection.h"
#include "host/x11/x11_desktop.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "host/backend_namespace.h"

namespace tavro::host {

namespace {

using host::X11Connection;

// The crosshair of the standard cursor font, and the keysym of Escape.
constexpr std::uint16_t kCrosshairGlyph = 34;
constexpr xcb_keysym_t kEscapeKeysym = 0xff1b;

// Another client (a menu, a screen locker) may hold a grab for a moment.
constexpr auto kGrabRetryPeriod = std::chrono::seconds(2);
constexpr auto kGrabRetryInterval = std::chrono::milliseconds(10);
// How long one wait for input lasts before the connection is looked at again.
constexpr int kInputWaitMs = 500;
// A server that sends nothing for this long is asked for an answer: one that
// has stopped is then found out within the reply deadline, rather than being
// taken for a user who has not clicked yet.
constexpr auto kQuietLimit = std::chrono::seconds(1);

enum class GrabOutcome { held, refused, lost };

template <typename Attempt>
GrabOutcome grab_with_retries(X11Connection& connection, Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + kGrabRetryPeriod;
    for (;;) {
        const bool held = attempt();
        if (connection.broken()) return GrabOutcome::lost;
        if (held) return GrabOutcome::held;
        if (std::chrono::steady_clock::now() >= deadline) return GrabOutcome::refused;
        std::this_thread::sleep_for(kGrabRetryInterval);
    }
}

// The keycode that types Escape, or 0 when the keyboard has none.
xcb_keycode_t escape_keycode(X11Connection& connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const auto mapping = connection.round_trip([&](auto* c, auto** e) {
        return xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), e);
    });
    if (!mapping || mapping->keysyms_per_keycode == 0) return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int per_key = mapping->keysyms_per_keycode;
    for (int key = 0; key < count; ++key) {
        for (int k = 0; k < per_key; ++k) {
            if (keysyms[key * per_key + k] == kEscapeKeysym) return static_cast<xcb_keycode_t>(setup->min_keycode + key);
        }
    }
    return 0;
}

// Both grabs and the crosshair cursor, released on destruction; nothing is
// sent on a connection that has broken.
class PickGrabs {
public:
    explicit PickGrabs(X11Connection& link) : link_(link) {
        xcb_connection_t* const connection = link.get();
        const xcb_window_t root = link.root();
        // The keyboard first: a pointer grab with its crosshair then tells
        // whoever watches the cursor that both grabs are in place.
        keyboard_ = grab_with_retries(link, [&] {
            const auto reply = link.round_trip([&](auto* c, auto** e) {
                return xcb_grab_keyboard_reply(
                    c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), e);
            });
            return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        });
        if (keyboard_ != GrabOutcome::held) return;

        const xcb_font_t font = xcb_generate_id(connection);
        xcb_open_font(connection, font, std::strlen("cursor"), "cursor");
        crosshair_ = xcb_generate_id(connection);
        xcb_create_glyph_cursor(connection, crosshair_, font, font, kCrosshairGlyph, kCrosshairGlyph + 1, 0, 0, 0,
                                0xffff, 0xffff, 0xffff);
        xcb_close_font(connection, font);
        pointer_ = grab_with_retries(link, [&] {
            const auto reply = link.round_trip([&](auto* c, auto** e) {
                return xcb_grab_pointer_reply(c,
                                              xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                                               crosshair_, XCB_CURRENT_TIME),
                                              e);
            });
            return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        });
    }
    ~PickGrabs() {
        if (link_.broken()) return;
        xcb_connection_t* const connection = link_.get();
        if (pointer_ == GrabOutcome::held) xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        if (crosshair_ != XCB_NONE) xcb_free_cursor(connection, crosshair_);
        if (keyboard_ == GrabOutcome::held) xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        // A round trip, so that the grabs are gone once the pick is reported:
        // the host, or the next pick, may grab at once.
        link_.round_trip([](auto* c, auto** e) { return xcb_get_input_focus_reply(c, xcb_get_input_focus(c), e); });
    }
    PickGrabs(const PickGrabs&) = delete;
    PickGrabs& operator=(const PickGrabs&) = delete;

    bool held() const { return keyboard_ == GrabOutcome::held && pointer_ == GrabOutcome::held; }

private:
    X11Connection& link_;
    GrabOutcome keyboard_ = GrabOutcome::refused;
    GrabOutcome pointer_ = GrabOutcome::refused;
    xcb_cursor_t crosshair_ = XCB_NONE;
};

enum class PickEnd { picked, cancelled, connection_lost };

struct PickResult {
    PickEnd end = PickEnd::cancelled;
    int root_x = 0;
    int root_y = 0;
};

// Waits for the first button press or Escape under the grabs.
PickResult wait_for_pick(X11Connection& link, xcb_keycode_t escape) {
    xcb_connection_t* const connection = link.get();
    auto last_heard = std::chrono::steady_clock::now();
    for (;;) {
        while (host::XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            last_heard = std::chrono::steady_clock::now();
            const auto type = event->response_type & ~0x80;
            if (type == XCB_BUTTON_PRESS) {
                const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event.get());
                return {PickEnd::picked, press->root_x, press->root_y};
            }
            if (type == XCB_KEY_PRESS && escape != 0 &&
                reinterpret_cast<const xcb_key_press_event_t*>(event.get())->detail == escape) {
                return {PickEnd::cancelled};
            }
        }
        if (link.broken()) return {PickEnd::connection_lost};
        if (std::chrono::steady_clock::now() - last_heard >= kQuietLimit) {
            // Events that come meanwhile wait in XCB's queue.
            link.round_trip([](auto* c, auto** e) { return xcb_get_input_focus_reply(c, xcb_get_input_focus(c), e); });
            last_heard = std::chrono::steady_clock::now();
            continue;
        }
        pollfd watched{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&watched, 1, kInputWaitMs);
    }
}

// The whole pick; the grabs are released and the connection closed when this
// returns. A cancel for Escape; unavailable for grabs that cannot be had and
// for a missing, lost or silent server before the click; after it, a pixel
// that cannot be read is an unreadable colour.
Selection pick_color() {
    const auto connection = X11Connection::open();
    if (!connection) return Selection::unavailable();
    PickResult result;
    {
        const xcb_keycode_t escape = escape_keycode(*connection);
        PickGrabs grabs(*connection);
        if (!grabs.held()) return Selection::unavailable();
        result = wait_for_pick(*connection, escape);
    }
    if (result.end == PickEnd::cancelled) return nullptr;
    if (result.end != PickEnd::picked) return Selection::unavailable();
    // The grabs are gone, and a click under them reached no window, so the
    // screen still shows what was clicked.
    ColorRef color = host::read_root_pixel_color(*connection, result.root_x, result.root_y);
    return color ? color : host::make_unreadable_color();
}

// Nothing may leave the worker thread: an exception there would end the host.
void run_pick(const SelectionHandler& handler) {
    Selection picked;
    try {
        picked = pick_color();
    } catch (const std::exception&) {
        picked = Selection::unavailable();
    }
    try {
        handler(std::move(picked));
    } catch (const std::exception&) {
        // The delivery could not even be queued (no memory); nothing is left to tell.
    }
}

// The pick runs on a worker that owns everything it uses, so releasing the
// sampler neither waits for the user nor pulls anything from under the worker.
class X11Sampler final : public Sampler {
public:
    void show(SelectionHandler handler) override {
        // Detached: the worker owns its connection and the handler, and a process
        // that exits while a pick is open must not wait for the user.
        std::shared_ptr<SelectionHandler> shared_handler;
        try {
            shared_handler = std::make_shared<SelectionHandler>(std::move(handler));
            std::thread([shared_handler] { run_pick(*shared_handler); }).detach();
        } catch (const std::exception&) {
            // No thread or no memory for the pick: it ends at once as
            // unavailable, as when there is no display.
            if (shared_handler) {
                (*shared_handler)(Selection::unavailable());
            } else {
                handler(Selection::unavailable());
            }
        }
    }
};

}  // namespace

SamplerRef x11::create_sampler() {
    return std::make_shared<X11Sampler>();
}

}  // namespace tavro::host
