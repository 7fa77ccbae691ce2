// The sampler on X11: a worker thread with a connection of its own grabs the
// keyboard and then the pointer on the root; a button press picks the pixel
// under the pointer, Escape cancels.
#include "platform/desktop_services.h"
#include "platform/linux/root_pixel_color.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_connection_liveness.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace tavro::platform {

// The pick runs on a worker that owns everything it uses, so releasing the
// sampler neither waits for the user nor pulls anything from under the worker.
class Sampler {};

namespace {

using linux_backend::ConnectionState;
using linux_backend::DisplayPtr;

// Another client (a menu, a screen locker) may hold a grab for a moment.
constexpr auto kGrabRetryPeriod = std::chrono::seconds(2);
constexpr auto kGrabRetryInterval = std::chrono::milliseconds(10);
// How long one wait for input lasts before the connection is looked at again.
constexpr int kInputWaitMs = 500;

template <typename Attempt>
bool grab_with_retries(Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + kGrabRetryPeriod;
    while (attempt() != GrabSuccess) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kGrabRetryInterval);
    }
    return true;
}

class KeyboardGrab {
public:
    explicit KeyboardGrab(Display* display) : display_(display) {
        const ::Window root = DefaultRootWindow(display);
        held_ = grab_with_retries(
            [&] { return XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime); });
    }
    ~KeyboardGrab() {
        if (held_ && !lost_) XUngrabKeyboard(display_, CurrentTime);
    }
    KeyboardGrab(const KeyboardGrab&) = delete;
    KeyboardGrab& operator=(const KeyboardGrab&) = delete;

    bool held() const { return held_; }
    void connection_lost() { lost_ = true; }

private:
    Display* display_;
    bool held_ = false;
    bool lost_ = false;
};

class PointerGrab {
public:
    explicit PointerGrab(Display* display) : display_(display), crosshair_(XCreateFontCursor(display, XC_crosshair)) {
        const ::Window root = DefaultRootWindow(display);
        held_ = grab_with_retries([&] {
            return XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                crosshair_, CurrentTime);
        });
    }
    ~PointerGrab() {
        if (lost_) return;
        if (held_) XUngrabPointer(display_, CurrentTime);
        XFreeCursor(display_, crosshair_);
    }
    PointerGrab(const PointerGrab&) = delete;
    PointerGrab& operator=(const PointerGrab&) = delete;

    bool held() const { return held_; }
    void connection_lost() { lost_ = true; }

private:
    Display* display_;
    Cursor crosshair_;
    bool held_ = false;
    bool lost_ = false;
};

enum class PickEnd { picked, cancelled, connection_lost };

struct PickResult {
    PickEnd end = PickEnd::cancelled;
    int root_x = 0;
    int root_y = 0;
};

// Waits for the first button press or Escape under the grabs. Xlib reads from
// the socket only once it has data and is still connected, and no round trip
// is made here, so that a server going away is seen here first.
PickResult wait_for_pick(Display* display, KeyCode escape) {
    for (;;) {
        // Events that the grabs' replies brought in are already queued.
        while (XQLength(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ButtonPress) {
                return {PickEnd::picked, event.xbutton.x_root, event.xbutton.y_root};
            }
            if (event.type == KeyPress && escape != 0 && event.xkey.keycode == escape) {
                return {PickEnd::cancelled};
            }
        }
        ConnectionState state = ConnectionState::quiet;
        while (state == ConnectionState::quiet) state = linux_backend::wait_for_input(display, kInputWaitMs);
        if (state == ConnectionState::lost) return {PickEnd::connection_lost};
        XEventsQueued(display, QueuedAfterReading);
    }
}

// The whole pick on a connection of its own; the grabs are released and the
// connection closed when this returns. Null for a cancel, for grabs that
// cannot be had and for a missing or lost server.
ColorRef pick_color() {
    DisplayPtr display = linux_backend::open_display();
    if (!display) return nullptr;
    // Looked up before the grabs: it may ask the server for the keyboard map.
    const KeyCode escape = XKeysymToKeycode(display.get(), XK_Escape);

    ColorRef picked;
    bool lost = false;
    {
        // The keyboard first: a pointer grab with its crosshair then tells
        // whoever watches the cursor that both grabs are in place.
        KeyboardGrab keyboard(display.get());
        if (!keyboard.held()) return nullptr;
        PointerGrab pointer(display.get());
        if (!pointer.held()) return nullptr;

        const PickResult result = wait_for_pick(display.get(), escape);
        if (result.end == PickEnd::picked) {
            picked = linux_backend::read_root_pixel_color(display.get(), result.root_x, result.root_y);
        } else if (result.end == PickEnd::connection_lost) {
            lost = true;
            keyboard.connection_lost();
            pointer.connection_lost();
        }
    }
    if (lost) {
        linux_backend::mark_connection_lost(display.get());
    }
    return picked;
}

}  // namespace

SamplerRef create_sampler() {
    return std::make_shared<Sampler>();
}

void show_sampler(Sampler&, SelectionHandler handler) {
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

}  // namespace tavro::platform
