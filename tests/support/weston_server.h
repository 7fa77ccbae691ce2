// A headless weston compositor with Xwayland for one test program: a Wayland
// session whose X server is Xwayland.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavro::testing {

class WestonServer {
public:
    // Starts weston and waits until its Wayland socket listens and its
    // Xwayland answers.
    WestonServer();
    ~WestonServer();
    WestonServer(const WestonServer&) = delete;
    WestonServer& operator=(const WestonServer&) = delete;

    bool running() const { return !wayland_display_.empty() && !x_display_.empty(); }
    // The value for $WAYLAND_DISPLAY (a socket in runtime_dir()).
    const std::string& wayland_display() const { return wayland_display_; }
    const std::string& x_display() const { return x_display_; }
    const std::string& runtime_dir() const { return runtime_dir_; }

private:
    pid_t pid_ = -1;
    std::string runtime_dir_;
    std::string wayland_display_;
    std::string x_display_;
};

}  // namespace tavro::testing
