// A host whose pick meets a desktop that accepts and never answers: $DISPLAY
// or the session bus named by the second argument ("x11 :N" or "bus ADDRESS").
// Before that pick it does what the first argument says:
//   first            nothing: the pick is the process's first
//   fork-after-load  forks at once; the child picks
//   fork-after-pick  picks on the live $DISPLAY (Escape through XTEST), then
//                    forks; the child picks
//   fork-after-focus finds the faces of the photo (fourth argument), then forks
//   fork-during-pick starts a pick on the live $DISPLAY and forks while its
//                    picker holds the pointer; the child picks, then the
//                    parent ends its own pick with Escape
// The picking process prints "returned R in US us, NAME after MS ms" (NAME
// "-" when nothing came within 20 s) and exits 0; a parent exits with its
// child's status.
#include "pick_driver.h"
#include "tavro_vision.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> delivered_name;

void record(double, double, double, double, double, double, int32_t, const char* name) {
    delivered_name = name;
}

// Started on the hung desktop, from the main thread.
int pick_on_hung_desktop(const std::string& kind, const std::string& address) {
    if (kind == "x11") {
        setenv("DISPLAY", address.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    } else {
        unsetenv("DISPLAY");
        setenv("WAYLAND_DISPLAY", "tavro-hung-bus", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    delivered_name.reset();
    const auto called = Clock::now();
    const int32_t result = tavro_sample_color(&record);
    const auto returned = Clock::now();
    tavro::testing::run_main_loop_until([] { return delivered_name.has_value(); }, std::chrono::seconds(20));
    const auto ended = Clock::now();
    std::printf("returned %d in %lld us, %s after %lld ms\n", result,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(returned - called).count()),
                delivered_name ? (delivered_name->empty() ? "cancel" : delivered_name->c_str()) : "-",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - called).count()));
    std::fflush(stdout);
    return 0;
}

bool pick_with_escape() {
    tavro::testing::PickDriver driver;
    if (!driver.connected() || tavro_sample_color(&record) != 1 || !driver.wait_for_grab()) return false;
    driver.press_escape();
    return tavro::testing::run_main_loop_until([] { return delivered_name.has_value(); }) && delivered_name->empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    const std::string kind = argv[2];
    const std::string address = argv[3];
    if (mode == "first") return pick_on_hung_desktop(kind, address);
    if (mode == "fork-after-pick" && !pick_with_escape()) return 3;
    std::optional<tavro::testing::PickDriver> driver;
    if (mode == "fork-during-pick") {
        driver.emplace();
        if (!driver->connected() || tavro_sample_color(&record) != 1 || !driver->wait_for_grab()) return 7;
    }
    if (mode == "fork-after-focus") {
        double x = 0, y = 0;
        if (argc < 5 || tavro_face_focus(argv[4], &x, &y) < 0) return 4;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 5;
    if (child == 0) {
        pick_on_hung_desktop(kind, address);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 6;
    if (driver) {
        // The parent's own pick, still open, ends once, as a cancel.
        driver->press_escape();
        if (!tavro::testing::run_main_loop_until([] { return delivered_name.has_value(); }) || !delivered_name->empty()) {
            return 8;
        }
    }
    return WEXITSTATUS(status);
}
