// The worker program on its own, started and spoken to as the library does:
// start-up, the cost of one exchange, calls per second and the worker's CPU
// per call at 1, 2 and 4 calling threads, and the worker's peak RSS. Run it
// under `taskset -c 0` for one core, `taskset -c 0-3` for four.
// Usage: worker_bench [calls per thread] [worker program]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "median.h"
#include "test_images.h"
#include "worker_cpu.h"
#include "worker_under_test.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavro::protocol::RequestKind;

using tavro::bench::median_of;

// User and system CPU of every thread of `pid` so far, in seconds.
double cpu_seconds_of(pid_t pid) { return tavro::bench::process_cpu_ms(std::to_string(pid)) / 1e3; }

// A line of /proc/PID/status, such as VmHWM, in MB.
double status_mb(pid_t pid, const std::string& key) {
    return static_cast<double>(tavro::bench::status_kb(std::to_string(pid), key)) / 1024.0;
}

struct Throughput {
    double calls_per_second = 0;
    double worker_cpu_per_call = 0;  // seconds
};

Throughput run_calls(tavro::test::WorkerUnderTest& worker, const std::string& file, int threads, int calls) {
    const double cpu_before = cpu_seconds_of(worker.pid());
    const auto start = Clock::now();
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < calls; ++i) worker.call(RequestKind::detect_faces, std::filesystem::path(file));
        });
    for (auto& caller : callers) caller.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int total = threads * calls;
    return {total / seconds, (cpu_seconds_of(worker.pid()) - cpu_before) / total};
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    tavro::test::ScratchDir dir;
    const auto large = dir.file("group-6000x4000.jpg");
    tavro::test::write_face_composite(
        large, 6000, 4000, {{500, 600, 700}, {3000, 500, 500}, {2200, 2400, 350}, {4800, 2600, 150}, {1200, 3000, 120}},
        5.0);
    tavro::test::write_bytes(dir.file("empty.jpg"), "");
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) std::printf("CPUs: %d\n", CPU_COUNT(&cpus));

    const auto start = Clock::now();
    tavro::test::WorkerUnderTest worker({}, argc > 2 ? argv[2] : TAVRO_WORKER_PROGRAM);
    if (!worker.ready()) {
        std::fprintf(stderr, "the worker did not start\n");
        return 1;
    }
    std::printf("start-up (models, sandbox): ready after %.0f ms, worker CPU %.0f ms, RSS %.1f MB\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                cpu_seconds_of(worker.pid()) * 1e3, status_mb(worker.pid(), "VmRSS"));

    // An empty file is answered without decoding: what is left is the exchange.
    std::vector<double> exchange;
    for (int i = 0; i < 200; ++i) {
        const auto begin = Clock::now();
        worker.call(RequestKind::count_images, dir.file("empty.jpg"));
        exchange.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::printf("one exchange (request, two descriptors, reply): median %.3f ms\n", median_of(exchange));

    worker.call(RequestKind::detect_faces, large);
    double one_thread_cpu = 0;
    for (const int threads : {1, 2, 4}) {
        const Throughput t = run_calls(worker, large.string(), threads, calls);
        if (threads == 1) one_thread_cpu = t.worker_cpu_per_call;
        std::printf("6000x4000 JPEG, %d calling thread%s: %.2f calls/s, worker CPU %.0f ms per call; "
                    "calls/s x one-thread CPU per call = %.2f cores busy\n",
                    threads, threads == 1 ? "" : "s", t.calls_per_second, t.worker_cpu_per_call * 1e3,
                    t.calls_per_second * one_thread_cpu);
    }
    std::printf("worker peak RSS: %.1f MB; peak address space %.0f MB\n", status_mb(worker.pid(), "VmHWM"),
                status_mb(worker.pid(), "VmPeak"));
    return 0;
}
