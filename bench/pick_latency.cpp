// Colour-pick latency through the built library. On a private Xvfb, with one
// window and then beside 40 more: from the injected click to the host's
// callback, how long the delivery holds the main thread, and from
// tavro_sample_color to an active grab. On the portal path (a second process of this program, as the
// desktop backend is chosen once per process; a private bus with the real
// portal frontend and the scripted backend): from the backend's answer to
// the callback, and from tavro_sample_color to the backend receiving
// PickColor. On both, how long the call of tavro_sample_color itself takes;
// and in a third process, that call while the X server and then the bus
// accept and never answer (the process's first pick, which chooses the
// desktop). Prints the medians over 100 picks and the host process's CPU
// time per pick (all its threads; one pick runs at a time); asserts nothing.
#include "median.h"
#include "pick_driver.h"
#include "portal_session.h"
#include "tavro_vision.h"
#include "x11_proxy.h"
#include "xvfb_server.h"

#include <glib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPicks = 100;
constexpr int kBusyDesktopWindows = 40;
Clock::time_point callback_time;
bool called_back = false;

void on_pick(double, double, double, double, double, double, int32_t, const char*) {
    callback_time = Clock::now();
    called_back = true;
}

using tavro::bench::median_of;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void print_call_times(const char* path, std::vector<double> call_ms) {
    std::sort(call_ms.begin(), call_ms.end());
    std::printf("%s: the call of tavro_sample_color, median %.3f ms, longest %.3f ms\n", path, median_of(call_ms),
                call_ms.empty() ? 0 : call_ms.back());
}

// steady_clock is CLOCK_MONOTONIC, the clock of the backend's log.
double monotonic_seconds(Clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Serves the default main context, as a host's loop does, until the pick is
// delivered. Returns how long the main thread spent dispatching the turn that
// delivered it, in ms; negative when it was not delivered within 5 s.
double serve_until_delivered() {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    double delivery_ms = -1;
    std::vector<GPollFD> polled(8);
    while (!called_back && Clock::now() < deadline) {
        gint priority = 0;
        g_main_context_prepare(context, &priority);
        gint timeout = -1;
        gint count = 0;
        while ((count = g_main_context_query(context, priority, &timeout, polled.data(),
                                             static_cast<gint>(polled.size()))) > static_cast<gint>(polled.size())) {
            polled.resize(static_cast<std::size_t>(count));
        }
        // Wakes to look at the deadline even when nothing is due.
        g_poll(polled.data(), static_cast<guint>(count), timeout < 0 || timeout > 100 ? 100 : timeout);
        if (g_main_context_check(context, priority, polled.data(), count)) {
            const Clock::time_point dispatched = Clock::now();
            g_main_context_dispatch(context);
            if (called_back) delivery_ms = ms_between(dispatched, Clock::now());
        }
    }
    g_main_context_release(context);
    return delivery_ms;
}

// kPicks picks on the host's window; prints their figures under `scene`.
int x11_picks(tavro::testing::PickDriver& driver, const char* scene) {
    std::vector<double> click_to_callback;
    std::vector<double> call_to_grab;
    std::vector<double> call;
    std::vector<double> delivery;
    const double cpu_before = cpu_ms();
    const Clock::time_point wall_before = Clock::now();
    for (int i = 0; i < kPicks; ++i) {
        called_back = false;
        const Clock::time_point called = Clock::now();
        const int32_t started = tavro_sample_color(&on_pick);
        call.push_back(ms_between(called, Clock::now()));
        if (started != 1 || !driver.wait_for_grab()) {
            std::fprintf(stderr, "pick_latency: pick %d did not start\n", i);
            return 1;
        }
        const Clock::time_point grabbed = Clock::now();
        driver.click_at(150 + i, 300);
        const Clock::time_point clicked = Clock::now();
        const double delivery_ms = serve_until_delivered();
        if (delivery_ms < 0) {
            std::fprintf(stderr, "pick_latency: pick %d was never delivered\n", i);
            return 1;
        }
        call_to_grab.push_back(ms_between(called, grabbed));
        click_to_callback.push_back(ms_between(clicked, callback_time));
        delivery.push_back(delivery_ms);
    }
    std::printf("X11 picks, %s: %d\n", scene, kPicks);
    std::printf("click to callback, median: %.3f ms\n", median_of(click_to_callback));
    std::printf("the main thread in the delivery, median: %.3f ms\n", median_of(delivery));
    std::printf("tavro_sample_color to active grab, median: %.3f ms\n", median_of(call_to_grab));
    print_call_times("X11", call);
    std::printf("per pick: wall %.3f ms, host CPU %.3f ms (test driver included)\n",
                ms_between(wall_before, Clock::now()) / kPicks, (cpu_ms() - cpu_before) / kPicks);
    return 0;
}

int x11_path() {
    tavro::testing::XvfbServer server;
    if (!server.running()) {
        std::fprintf(stderr, "pick_latency: Xvfb did not start\n");
        return 1;
    }
    tavro::testing::PickDriver driver;
    if (!driver.connected()) {
        std::fprintf(stderr, "pick_latency: no connection to Xvfb\n");
        return 1;
    }
    driver.map_window(100, 100, 400, 300, 0x336699);
    if (const int status = x11_picks(driver, "one window"); status != 0) return status;
    // A desktop of many top-levels, beside the picked window: what the pick
    // reads of the window tree grows with their number.
    for (int i = 0; i < kBusyDesktopWindows; ++i) {
        driver.map_window(600 + (i % 10) * 60, 100 + (i / 10) * 60, 50, 50, 0x808080);
    }
    return x11_picks(driver, "with 40 more top-levels");
}

int portal_path() {
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "tavro-bench-wayland", 1);
    tavro::testing::PortalSession session;
    if (!session.running()) {
        std::fprintf(stderr, "pick_latency: the private bus did not start\n");
        return 1;
    }
    session.script("colour 0.25 0.5 0.75");
    std::vector<double> response_to_callback;
    std::vector<double> call_to_backend;
    std::vector<double> call;
    double cpu_total = 0;
    double wall_total = 0;
    // Pick 0 starts the frontend and the backend and is not counted.
    for (int i = 0; i <= kPicks; ++i) {
        called_back = false;
        const double cpu_before = cpu_ms();
        const Clock::time_point called = Clock::now();
        const int32_t started = tavro_sample_color(&on_pick);
        const Clock::time_point returned = Clock::now();
        if (started != 1 ||
            !tavro::testing::run_main_loop_until([] { return called_back; }, std::chrono::seconds(20))) {
            std::fprintf(stderr, "pick_latency: portal pick %d was not delivered\n", i);
            return 1;
        }
        const double cpu_after = cpu_ms();
        const std::vector<tavro::testing::BackendPick> picks = session.picks();
        if (picks.size() != static_cast<std::size_t>(i) + 1) {
            std::fprintf(stderr, "pick_latency: the backend logged %zu picks after %d\n", picks.size(), i + 1);
            return 1;
        }
        if (i == 0) continue;
        call.push_back(ms_between(called, returned));
        cpu_total += cpu_after - cpu_before;
        wall_total += ms_between(called, callback_time);
        response_to_callback.push_back((monotonic_seconds(callback_time) - picks.back().answered) * 1e3);
        call_to_backend.push_back((picks.back().received - monotonic_seconds(called)) * 1e3);
    }
    std::printf("portal picks: %d\n", kPicks);
    std::printf("backend's Response to callback, median: %.3f ms\n", median_of(response_to_callback));
    std::printf("tavro_sample_color to the backend receiving PickColor, median: %.3f ms\n",
                median_of(call_to_backend));
    std::printf("per pick: wall %.3f ms, host CPU %.3f ms\n", wall_total / kPicks, cpu_total / kPicks);
    print_call_times("portal", call);
    return 0;
}

// The first pick of a process on a display, then on a bus, that accepts and
// never answers: the call, and the pick's end (unavailable) after the probes'
// deadline.
int hung_path() {
    const tavro::testing::SilentDisplay silent;
    if (!silent.listening()) {
        std::fprintf(stderr, "pick_latency: no silent display\n");
        return 1;
    }
    const std::string bus = "unix:path=/tmp/.X11-unix/X" + silent.display_name().substr(1);
    for (const char* desktop : {"x11", "bus"}) {
        if (std::string_view(desktop) == "x11") {
            setenv("DISPLAY", silent.display_name().c_str(), 1);
        } else {
            unsetenv("DISPLAY");
            setenv("WAYLAND_DISPLAY", "tavro-bench-hung", 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        }
        called_back = false;
        const double cpu_before = cpu_ms();
        const Clock::time_point called = Clock::now();
        const int32_t started = tavro_sample_color(&on_pick);
        const Clock::time_point returned = Clock::now();
        if (started != 1 || !tavro::testing::run_main_loop_until([] { return called_back; }, std::chrono::seconds(20))) {
            std::fprintf(stderr, "pick_latency: the pick on the hung %s did not end\n", desktop);
            return 1;
        }
        std::printf("hung %s, first pick: the call %.3f ms; ended after %.0f ms; host CPU %.3f ms\n", desktop,
                    ms_between(called, returned), ms_between(called, callback_time), cpu_ms() - cpu_before);
    }
    return 0;
}

// Runs this program again with `mode`: the library keeps the desktop it
// found for the life of the process.
int run_in_new_process(char* program, const char* mode) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", program, mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 1;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--portal") return portal_path();
    if (argc > 1 && std::string_view(argv[1]) == "--hung") return hung_path();
    if (const int status = x11_path(); status != 0) return status;
    if (const int status = run_in_new_process(argv[0], "--portal"); status != 0) return status;
    return run_in_new_process(argv[0], "--hung");
}
