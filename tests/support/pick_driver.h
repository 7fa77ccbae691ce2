// Plays the user of a colour pick against a private X server: the host's own
// windows, XTEST clicks and keys once the sampler's grab is active, and the
// host's GLib main loop.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tavro::testing {

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using TestDisplay = std::unique_ptr<Display, DisplayClose>;

class PickDriver {
public:
    // Connects to $DISPLAY; connected() tells whether that worked. Call while
    // no pick holds the pointer: the cursor seen now is the idle one.
    PickDriver();

    bool connected() const { return display_ != nullptr; }
    Display* display() const { return display_.get(); }

    // A top-level window of this process filled with `rgb` (0xRRGGBB), mapped
    // and painted when this returns.
    ::Window map_window(int x, int y, int width, int height, unsigned long rgb);

    // Waits until the cursor differs from the idle one, which the sampler's
    // pointer grab (its last step) brings about. False at the deadline.
    bool wait_for_grab(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    void click_at(int root_x, int root_y);
    void move_to(int root_x, int root_y);
    void press_escape();
    // Presses the keys (keysym names) in order, then releases them in reverse.
    void press_keys(const std::vector<const char*>& keysyms);

private:
    TestDisplay display_;
    int fixes_event_base_ = 0;
    unsigned long idle_cursor_serial_ = 0;
};

// Iterates the default main context on this thread until `done` holds or the
// timeout passes; true when `done` holds.
bool run_main_loop_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs whatever the default main context has ready, without blocking.
void drain_main_loop();

}  // namespace tavro::testing
