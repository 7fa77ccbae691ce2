// Stand-ins for X servers that misbehave, on display numbers of their own:
// a proxy that forwards every connection to a real server and can cut one,
// or stop answering on it, at a chosen request; and a display that accepts
// connections and never answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::testing {

// cut: that connection is closed; stall: nothing more passes on it in either
// direction; silence: the same on every connection, and on every new one
// until the next set_fault, as from a server that has stopped.
enum class FaultAction { cut, stall, silence };

// The first request with major opcode `opcode` on the `connection`-th
// connection made to the proxy since the fault was set (1 for the first)
// triggers `action`, once. Opcode 0 never matches: the proxy only forwards.
struct Fault {
    int connection = 0;
    std::uint8_t opcode = 0;
    FaultAction action = FaultAction::cut;
};

class X11Proxy {
public:
    // Forwards to the local server with display number `upstream`.
    explicit X11Proxy(int upstream);
    ~X11Proxy();
    X11Proxy(const X11Proxy&) = delete;
    X11Proxy& operator=(const X11Proxy&) = delete;

    bool listening() const { return listener_ >= 0; }
    const std::string& display_name() const { return name_; }

    // Sets the fault and starts counting connections from 1 again.
    void set_fault(Fault fault);
    // Whether the fault set last has been triggered.
    bool fault_triggered() const { return triggered_; }
    // Connections accepted since the last set_fault.
    int connections() const { return accepted_; }

private:
    struct Link;
    void run();
    void accept_one();
    bool forward_from_client(Link& link);

    int upstream_;
    int listener_ = -1;
    std::string path_;
    std::string name_;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    Fault fault_;
    std::atomic<bool> triggered_{false};
    bool silenced_ = false;  // guarded by mutex_
    std::atomic<int> accepted_{0};
    std::vector<Link*> links_;
    std::thread thread_;
};

// A display that accepts connections (the kernel's backlog does) and never
// reads or answers.
class SilentDisplay {
public:
    SilentDisplay();
    ~SilentDisplay();
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    bool listening() const { return listener_ >= 0; }
    const std::string& display_name() const { return name_; }

private:
    int listener_ = -1;
    std::string path_;
    std::string name_;
};

}  // namespace tavro::testing
