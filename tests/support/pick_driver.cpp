/*
 * Acts on an X server as a user would, over a connection of its own. The constructor notes the
 * serial of the cursor on show, and wait_for_grab later takes a different serial as the sign of a
 * grab. Fake input goes out through XTEST, each method ending in XSync so that the server has
 * handled it on return. The two loop functions use GLib's default context and no X state.
 */
#include "pick_driver.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <glib.h>
#include <poll.h>

namespace tavro::testing {
namespace {

unsigned long current_cursor_serial(Display* display) {
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (image == nullptr) return 0;
    const unsigned long serial = image->cursor_serial;
    XFree(image);
    return serial;
}

// Waits for the next event on `display` or the deadline; true for an event.
bool wait_for_event(Display* display, std::chrono::steady_clock::time_point deadline) {
    // XPending flushes requests and also counts events Xlib has already read, which poll on the
    // socket would not show.
    while (XPending(display) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{ConnectionNumber(display), POLLIN, 0};
        // The cast cuts fractions off, so one is added: with 2.7 ms left, `left` is 2 and poll
        // waits up to 3.
        poll(&watched, 1, static_cast<int>(left.count()) + 1);
    }
    return true;
}

}  // namespace

PickDriver::PickDriver() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int error_base = 0;
    // Without XFixes no cursor serial can be read, so the connection is dropped and connected()
    // turns false.
    if (!XFixesQueryExtension(display(), &fixes_event_base_, &error_base)) {
        display_.reset();
        return;
    }
    // Selected before the serial is read, so that a cursor change after the reading does send an
    // event.
    XFixesSelectCursorInput(display(), DefaultRootWindow(display()), XFixesDisplayCursorNotifyMask);
    idle_cursor_serial_ = current_cursor_serial(display());
}

::Window PickDriver::map_window(int x, int y, int width, int height, unsigned long rgb) {
    Display* d = display();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb;  // a 24-bit TrueColor visual: the pixel is 0xRRGGBB
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    const ::Window window = XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent,
                                          InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XMapWindow(d, window);
    XEvent event;
    // The server sends Expose only for a window that is at least partly visible, and this wait has
    // no deadline.
    do {
        XWindowEvent(d, window, ExposureMask, &event);
    } while (event.type != Expose);
    XSync(d, False);
    return window;
}

bool PickDriver::wait_for_grab(std::chrono::milliseconds timeout) {
    Display* d = display();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (current_cursor_serial(d) != idle_cursor_serial_) return true;
        if (!wait_for_event(d, deadline)) return false;
        // Cursor notifications only wake this loop; the serial above decides.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
        }
    }
}

void PickDriver::move_to(int root_x, int root_y) {
    XTestFakeMotionEvent(display(), -1, root_x, root_y, CurrentTime);
    XSync(display(), False);
}

void PickDriver::click_at(int root_x, int root_y) {
    // The button acts where the pointer is, so the motion must come first.
    XTestFakeMotionEvent(display(), -1, root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XSync(display(), False);
}

void PickDriver::press_escape() {
    const KeyCode escape = XKeysymToKeycode(display(), XK_Escape);
    XTestFakeKeyEvent(display(), escape, True, CurrentTime);
    XTestFakeKeyEvent(display(), escape, False, CurrentTime);
    XSync(display(), False);
}

void PickDriver::press_keys(const std::vector<const char*>& keysyms) {
    std::vector<KeyCode> keys;
    // XTEST takes keycodes, not names. Control_L and c give Control down, c down, c up, Control
    // up.
    for (const char* name : keysyms) keys.push_back(XKeysymToKeycode(display(), XStringToKeysym(name)));
    for (KeyCode key : keys) XTestFakeKeyEvent(display(), key, True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) XTestFakeKeyEvent(display(), *key, False, CurrentTime);
    XSync(display(), False);
}

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    GMainContext* context = g_main_context_default();
    bool timed_out = false;
    // A timeout source wakes the blocking iteration at the deadline.
    GSource* deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        deadline,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(deadline, context);
    while (!done() && !timed_out) g_main_context_iteration(context, TRUE);
    // If done() held first, the source is still attached and would later write to timed_out, a
    // local that is gone by then.
    g_source_destroy(deadline);
    g_source_unref(deadline);
    // Asked again, so that a condition met in the last iteration counts even if the timer fired
    // too.
    return done();
}

void drain_main_loop() {
    while (g_main_context_iteration(g_main_context_default(), FALSE)) {
    }
}

}  // namespace tavro::testing
