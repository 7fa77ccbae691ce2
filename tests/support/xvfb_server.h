// A private Xvfb for one test program, named in $DISPLAY while it runs.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace tavro::testing {

class XvfbServer {
public:
    // Starts Xvfb with one screen of the given geometry ("1280x800x24") and
    // any further arguments, and waits until it accepts connections.
    explicit XvfbServer(const std::string& screen = "1280x800x24", const std::vector<std::string>& arguments = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0 && !name_.empty(); }
    const std::string& display_name() const { return name_; }
    int display_number() const { return std::stoi(name_.substr(1)); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A display name that no server answers to. Its number lies far above the
// ones Xvfb picks for itself, so that servers of other tests do not take it.
std::string dead_display_name();

}  // namespace tavro::testing
