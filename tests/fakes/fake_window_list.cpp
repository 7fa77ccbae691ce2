/*
 * Answers window list requests from the list and process id held in a desktop snapshot, and
 * records the requests and releases. The scripted values reach a snapshot through
 * scripted_window_list and scripted_own_process_id, which capture_desktop calls, so a list set
 * after the capture is not seen through it. Observers run in the middle of the copy and the
 * release.
 */
#include "fake_window_list.h"

#include "fake_desktop_services.h"

#include <mutex>
#include <utility>

namespace tavro::fakes {
namespace {

// The scripted values are copied by capture_desktop, which may run on a
// thread of the test's making; what is asked of a snapshot is asked on the
// main thread only, so the records and observers need no lock.
struct WindowListState {
    std::mutex mutex;
    std::optional<std::vector<platform::ListedWindow>> windows;
    std::int32_t own_pid = 0;
    std::function<void()> copied_observer;
    std::function<void()> released_observer;
    std::vector<WindowListRequest> requests;
    int releases = 0;
    int own_pid_calls = 0;
};

WindowListState& state() {
    static WindowListState instance;
    return instance;
}

class FakeWindowList : public platform::WindowList {
public:
    explicit FakeWindowList(std::vector<platform::ListedWindow> windows) : windows_(std::move(windows)) {}
    ~FakeWindowList() override {
        // Counted before the observer runs, so an observer that reads the release count sees this
        // release included.
        ++state().releases;
        if (state().released_observer) {
            state().released_observer();
        }
    }
    const std::vector<platform::ListedWindow>& windows() const override { return windows_; }

private:
    std::vector<platform::ListedWindow> windows_;
};

}  // namespace

void reset_window_list() {
    WindowListState& recorded = state();
    std::lock_guard lock(recorded.mutex);
    recorded.windows.reset();
    recorded.own_pid = 0;
    recorded.copied_observer = nullptr;
    recorded.released_observer = nullptr;
    recorded.requests.clear();
    recorded.releases = 0;
    recorded.own_pid_calls = 0;
}

void set_window_list(std::optional<std::vector<platform::ListedWindow>> windows) {
    std::lock_guard lock(state().mutex);
    state().windows = std::move(windows);
}

void set_own_process_id(std::int32_t pid) {
    std::lock_guard lock(state().mutex);
    state().own_pid = pid;
}

// Returns a copy, since a reference would be read after the lock is gone.
std::optional<std::vector<platform::ListedWindow>> scripted_window_list() {
    std::lock_guard lock(state().mutex);
    return state().windows;
}

std::int32_t scripted_own_process_id() {
    std::lock_guard lock(state().mutex);
    return state().own_pid;
}

void on_window_list_copied(std::function<void()> observer) {
    state().copied_observer = std::move(observer);
}

void on_window_list_released(std::function<void()> observer) {
    state().released_observer = std::move(observer);
}

std::vector<WindowListRequest> window_list_requests() {
    return state().requests;
}

int window_list_release_count() {
    return state().releases;
}

int own_process_id_calls() {
    return state().own_pid_calls;
}

}  // namespace tavro::fakes

namespace tavro::platform {

std::unique_ptr<WindowList> copy_window_list(const DesktopSnapshot& desktop, std::uint32_t options,
                                             std::uint32_t window_number) {
    auto& recorded = fakes::state();
    // The request is recorded and the observer run before the null check, so both happen even when
    // no list is given.
    recorded.requests.push_back({options, window_number});
    if (recorded.copied_observer) {
        recorded.copied_observer();
    }
    if (!desktop.window_list) {
        return nullptr;
    }
    // Each call gives a list with its own copy of the vector, so it does not need the snapshot
    // afterwards and its release is counted separately.
    return std::make_unique<fakes::FakeWindowList>(*desktop.window_list);
}

std::int32_t own_process_id(const DesktopSnapshot& desktop) {
    // Counts calls of this function only; capture_desktop reads the scripted id without raising
    // it.
    ++fakes::state().own_pid_calls;
    return desktop.own_pid;
}

}  // namespace tavro::platform
