// A private session bus for one test program, with the real desktop portal
// frontend and our scripted Screenshot backend (portal/screenshot_backend.py),
// both started by the bus on demand. Named in $DBUS_SESSION_BUS_ADDRESS while
// it lives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavro::testing {

// One PickColor as the backend logged it, in CLOCK_MONOTONIC seconds.
struct BackendPick {
    double received = 0;
    double answered = 0;
};

class PortalSession {
public:
    // With `offers_screenshot` false the backend's .portal file names only
    // the Access interface, and the frontend exports no Screenshot.
    explicit PortalSession(bool offers_screenshot = true);
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    bool running() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

    // The backend's answer to the next PickColor calls (see the script's modes).
    void script(const std::string& line) const;
    std::vector<BackendPick> picks() const;
    // How many Close calls of unanswered requests reached the backend.
    int closes() const;
    // Waits until the backend has logged `count` picks in all.
    bool wait_for_picks(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Kills the frontend or the backend (SIGKILL) and waits until it is gone.
    bool kill_frontend() const;
    bool kill_backend() const;

private:
    pid_t pid_of(const char* name) const;
    bool kill_service(const char* name) const;

    std::string dir_;
    std::string address_;
    pid_t daemon_pid_ = -1;
};

}  // namespace tavro::testing
