// Colour-pick latency on a private Xvfb: from the injected click to the
// host's callback, and from tavro_sample_color to an active grab. Prints the
// medians over 100 picks, and the CPU time per pick of the whole process (all
// threads) and of the host's main thread; asserts nothing.
#include "pick_driver.h"
#include "tavro_vision.h"
#include "xvfb_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPicks = 100;
Clock::time_point callback_time;
bool called_back = false;

void on_pick(double, double, double, double, double, double, int32_t, const char*) {
    callback_time = Clock::now();
    called_back = true;
}

double median_ms(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// User and system CPU time so far, in ms, of the process or of this thread.
double cpu_ms(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main() {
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

    std::vector<double> click_to_callback;
    std::vector<double> call_to_grab;
    const double process_cpu_start = cpu_ms(RUSAGE_SELF);
    const double main_cpu_start = cpu_ms(RUSAGE_THREAD);
    for (int i = 0; i < kPicks; ++i) {
        called_back = false;
        const Clock::time_point called = Clock::now();
        if (tavro_sample_color(&on_pick) != 1 || !driver.wait_for_grab()) {
            std::fprintf(stderr, "pick_latency: pick %d did not start\n", i);
            return 1;
        }
        const Clock::time_point grabbed = Clock::now();
        driver.click_at(150 + i, 300);
        const Clock::time_point clicked = Clock::now();
        if (!tavro::testing::run_main_loop_until([] { return called_back; })) {
            std::fprintf(stderr, "pick_latency: pick %d was never delivered\n", i);
            return 1;
        }
        call_to_grab.push_back(ms_between(called, grabbed));
        click_to_callback.push_back(ms_between(clicked, callback_time));
    }
    const double process_cpu = (cpu_ms(RUSAGE_SELF) - process_cpu_start) / kPicks;
    const double main_cpu = (cpu_ms(RUSAGE_THREAD) - main_cpu_start) / kPicks;
    std::printf("picks: %d\n", kPicks);
    std::printf("click to callback, median: %.3f ms\n", median_ms(click_to_callback));
    std::printf("tavro_sample_color to active grab, median: %.3f ms\n", median_ms(call_to_grab));
    std::printf("CPU per pick, all threads (the test's input playing included): %.3f ms\n", process_cpu);
    std::printf("CPU per pick, the host's main thread: %.3f ms\n", main_cpu);
    return 0;
}
