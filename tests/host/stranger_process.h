// A second process that keeps windows of its own on the test's X server.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tavro::testing {

class StrangerProcess {
public:
    // Starts the stranger_windows program with one "x,y,width,height[,override]"
    // per window and waits until it reports them viewable.
    explicit StrangerProcess(const std::vector<std::string>& windows);
    // Has it destroy its windows and waits for it to exit.
    ~StrangerProcess();
    StrangerProcess(const StrangerProcess&) = delete;
    StrangerProcess& operator=(const StrangerProcess&) = delete;

    bool ready() const { return ready_; }
    // The stranger's window ids, in the order asked for.
    const std::vector<unsigned long>& windows() const { return windows_; }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    bool ready_ = false;
    std::vector<unsigned long> windows_;
};

}  // namespace tavro::testing
