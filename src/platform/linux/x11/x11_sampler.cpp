// The sampler on X11: a worker thread with a connection of its own grabs the
// keyboard and then the pointer on the root; a button press picks the pixel
// under the pointer, Escape cancels.
//
// Between the grabs and the click the server may go away. Xlib answers a
// broken connection with the process-wide IO error handler, which ends the
// host; XCB only marks the connection broken. So the grabs and the wait for
// input use an XCB connection, and the picked pixel is read afterwards on an
// Xlib connection of its own.
#include "platform/linux/desktop/sampler.h"
#include "platform/linux/x11/root_pixel_color.h"
#include "platform/linux/x11/sigpipe_shield.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_desktop.h"

#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace tavro::platform {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, Disconnect>;

// Another client (a menu, a screen locker) may hold a grab for a moment.
constexpr auto kGrabRetryPeriod = std::chrono::seconds(2);
constexpr auto kGrabRetryInterval = std::chrono::milliseconds(10);
// How long one wait for input lasts before the connection is looked at again.
constexpr int kInputWaitMs = 500;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

enum class GrabOutcome { held, refused, lost };

template <typename Attempt>
GrabOutcome grab_with_retries(xcb_connection_t* connection, Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + kGrabRetryPeriod;
    for (;;) {
        const bool held = attempt();
        if (xcb_connection_has_error(connection)) return GrabOutcome::lost;
        if (held) return GrabOutcome::held;
        if (std::chrono::steady_clock::now() >= deadline) return GrabOutcome::refused;
        std::this_thread::sleep_for(kGrabRetryInterval);
    }
}

xcb_window_t root_of(xcb_connection_t* connection, int screen_number) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 1; ++i) xcb_screen_next(&screens);
    return screens.data->root;
}

// The keycode that types Escape, or 0 when the keyboard has none.
xcb_keycode_t escape_keycode(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
    if (!mapping || mapping->keysyms_per_keycode == 0) return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int per_key = mapping->keysyms_per_keycode;
    for (int key = 0; key < count; ++key) {
        for (int k = 0; k < per_key; ++k) {
            if (keysyms[key * per_key + k] == XK_Escape) return static_cast<xcb_keycode_t>(setup->min_keycode + key);
        }
    }
    return 0;
}

// Both grabs and the crosshair cursor, released on destruction; nothing is
// sent on a connection that has broken.
class PickGrabs {
public:
    PickGrabs(xcb_connection_t* connection, xcb_window_t root) : connection_(connection) {
        // The keyboard first: a pointer grab with its crosshair then tells
        // whoever watches the cursor that both grabs are in place.
        keyboard_ = grab_with_retries(connection, [&] {
            Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
                connection,
                xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr));
            return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        });
        if (keyboard_ != GrabOutcome::held) return;

        const xcb_font_t font = xcb_generate_id(connection);
        xcb_open_font(connection, font, std::strlen("cursor"), "cursor");
        crosshair_ = xcb_generate_id(connection);
        xcb_create_glyph_cursor(connection, crosshair_, font, font, XC_crosshair, XC_crosshair + 1, 0, 0, 0,
                                0xffff, 0xffff, 0xffff);
        xcb_close_font(connection, font);
        pointer_ = grab_with_retries(connection, [&] {
            Reply<xcb_grab_pointer_reply_t> reply(xcb_grab_pointer_reply(
                connection,
                xcb_grab_pointer(connection, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                 XCB_GRAB_MODE_ASYNC, XCB_NONE, crosshair_, XCB_CURRENT_TIME),
                nullptr));
            return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        });
    }
    ~PickGrabs() {
        if (xcb_connection_has_error(connection_)) return;
        if (pointer_ == GrabOutcome::held) xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
        if (crosshair_ != XCB_NONE) xcb_free_cursor(connection_, crosshair_);
        if (keyboard_ == GrabOutcome::held) xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        // A round trip, so that the grabs are gone once the pick is reported:
        // the host, or the next pick, may grab at once.
        Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    PickGrabs(const PickGrabs&) = delete;
    PickGrabs& operator=(const PickGrabs&) = delete;

    bool held() const { return keyboard_ == GrabOutcome::held && pointer_ == GrabOutcome::held; }

private:
    xcb_connection_t* connection_;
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
PickResult wait_for_pick(xcb_connection_t* connection, xcb_keycode_t escape) {
    for (;;) {
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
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
        if (xcb_connection_has_error(connection)) return {PickEnd::connection_lost};
        pollfd watched{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&watched, 1, kInputWaitMs);
    }
}

// The whole pick; the grabs are released and the connection closed when this
// returns. Null for a cancel, for grabs that cannot be had and for a missing
// or lost server.
ColorRef pick_color() {
    // XCB writes with plain writev: a server gone mid-pick would raise SIGPIPE.
    const linux_backend::SigpipeShield shield;
    int screen_number = 0;
    ConnectionPtr connection(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get())) return nullptr;

    PickResult result;
    {
        const xcb_keycode_t escape = escape_keycode(connection.get());
        PickGrabs grabs(connection.get(), root_of(connection.get(), screen_number));
        if (!grabs.held()) return nullptr;
        result = wait_for_pick(connection.get(), escape);
    }
    if (result.end != PickEnd::picked) return nullptr;
    // The grabs are gone, and a click under them reached no window, so the
    // screen still shows what was clicked.
    linux_backend::DisplayPtr display = linux_backend::open_display();
    if (!display) return nullptr;
    return linux_backend::read_root_pixel_color(display.get(), result.root_x, result.root_y);
}

// The pick runs on a worker that owns everything it uses, so releasing the
// sampler neither waits for the user nor pulls anything from under the worker.
class X11Sampler final : public Sampler {
public:
    void show(SelectionHandler handler) override {
        // Detached: the worker owns its connection and the handler, and a process
        // that exits while a pick is open must not wait for the user.
        auto shared_handler = std::make_shared<SelectionHandler>(std::move(handler));
        try {
            std::thread([shared_handler] { (*shared_handler)(pick_color()); }).detach();
        } catch (const std::system_error&) {
            // No thread for the pick: it ends at once as a cancel, as when there is no display.
            (*shared_handler)(nullptr);
        }
    }
};

}  // namespace

SamplerRef x11::create_sampler() {
    return std::make_shared<X11Sampler>();
}

}  // namespace tavro::platform
