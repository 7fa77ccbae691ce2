// The worker program on its own, started and spoken to as the library does:
// its start by stage, the libraries it maps, the first call of a fresh
// worker against a warm one, the cost of one exchange, calls per second and
// the worker's CPU per call at 1, 2 and 4 calling threads, and the worker's
// peak RSS. Run it under `taskset -c 3` for one core, `taskset -c 0-3` for
// four. `--maps` also lists the mapped libraries.
// Usage: worker_bench [--maps] [calls per thread] [worker program]
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "median.h"
#include "test_images.h"
#include "worker_cpu.h"
#include "worker_under_test.h"
#include "worker/decode/decoder_libraries.h"
#include "worker/decode/decoders_loaded_ahead.h"
#include "worker/faces/detection_threads.h"
#include "worker/faces/hog_face_verifier.h"
#include "worker/sandbox/enter_sandbox.h"
#include "worker/sandbox_limits.h"

namespace {

using Clock = std::chrono::steady_clock;

using tavro::bench::median_of;

// User and system CPU of every thread of `pid` so far, in seconds.
double cpu_seconds_of(pid_t pid) { return tavro::bench::process_cpu_ms(std::to_string(pid)) / 1e3; }

// A line of /proc/PID/status, such as VmHWM, in MB.
double status_mb(pid_t pid, const std::string& key) {
    return static_cast<double>(tavro::bench::status_kb(std::to_string(pid), key)) / 1024.0;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The shared libraries mapped by `pid`, by path.
std::set<std::string> mapped_libraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libraries;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name.find(".so") != std::string::npos) libraries.insert(path);
    }
    return libraries;
}

// The program started with an option it refuses: it ends in main, so this
// is the time to map it and its libraries and run their constructors.
double loading_ms(const std::string& program) {
    const std::string option = "--refused-option";
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(option.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return ms_since(start);
}

// The worker's start-up stages as its main runs them, each timed in a child
// process of the benchmark (so that this process keeps none of it), on the
// calling thread. The detector's HOG model is built on one of its threads
// while the first call runs, and is timed here on its own.
void print_start_stages(const std::string& program) {
    std::vector<double> loads;
    for (int i = 0; i < 5; ++i) loads.push_back(loading_ms(program));
    std::printf("start by stage: loading the program and its libraries %.1f ms", median_of(loads));
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        auto start = Clock::now();
        tavro::worker::start_decoding_libraries("worker_bench");
        std::printf(", starting libvips %.1f ms", ms_since(start));
        start = Clock::now();
        tavro::worker::load_decoders_ahead();
        std::printf(", decoders loaded ahead %.1f ms", ms_since(start));
        start = Clock::now();
        // The namespaces and the host watcher need a control socket; the
        // stages here are the ones every worker runs.
        [[maybe_unused]] const auto layers =
            tavro::worker::enter_sandbox(tavro::worker::kSandboxLimits, tavro::worker::IsolatedProcess{});
        std::printf(", sandbox %.1f ms", ms_since(start));
        start = Clock::now();
        tavro::worker::DetectionThreads::shared();
        std::printf(", detection threads and networks %.1f ms", ms_since(start));
        start = Clock::now();
        tavro::worker::build_hog_detector();
        std::printf("; then the HOG detector %.1f ms\n", ms_since(start));
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf(" (the stages failed)\n");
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
            for (int i = 0; i < calls; ++i) worker.call(std::filesystem::path(file));
        });
    for (auto& caller : callers) caller.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int total = threads * calls;
    return {total / seconds, (cpu_seconds_of(worker.pid()) - cpu_before) / total};
}

}  // namespace

int main(int argc, char** argv) {
    const bool list_maps = argc > 1 && std::strcmp(argv[1], "--maps") == 0;
    if (list_maps) {
        --argc;
        ++argv;
    }
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const std::string program = argc > 2 ? argv[2] : TAVRO_WORKER_PROGRAM;
    // First, while this process has one thread: the stages' child must not
    // inherit locks of threads it does not have.
    print_start_stages(program);
    tavro::test::ScratchDir dir;
    const auto large = dir.file("group-6000x4000.jpg");
    tavro::test::write_face_composite(
        large, 6000, 4000, {{500, 600, 700}, {3000, 500, 500}, {2200, 2400, 350}, {4800, 2600, 150}, {1200, 3000, 120}},
        5.0);
    tavro::test::write_bytes(dir.file("empty.jpg"), "");
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) std::printf("CPUs: %d\n", CPU_COUNT(&cpus));

    // A fresh worker's first call (its start included, as a host's first
    // call pays it) against the same worker's warm calls.
    std::vector<double> firsts, warms;
    for (int run = 0; run < 3; ++run) {
        const auto begin = Clock::now();
        tavro::test::WorkerUnderTest fresh({}, program);
        if (!fresh.ready()) break;
        fresh.call(large);
        firsts.push_back(ms_since(begin));
        for (int i = 0; i < 3; ++i) {
            const auto warm_begin = Clock::now();
            fresh.call(large);
            warms.push_back(ms_since(warm_begin));
        }
    }
    if (!warms.empty())
        std::printf("6000x4000 JPEG: first call of a fresh worker (its start included) %.0f ms, warm call %.0f ms: "
                    "%.2fx (medians of %zu fresh workers)\n",
                    median_of(firsts), median_of(warms), median_of(firsts) / median_of(warms), firsts.size());

    const auto start = Clock::now();
    tavro::test::WorkerUnderTest worker({}, program);
    if (!worker.ready()) {
        std::fprintf(stderr, "the worker did not start\n");
        return 1;
    }
    std::printf("start-up (models, sandbox): ready after %.0f ms, worker CPU %.0f ms, RSS %.1f MB\n",
                ms_since(start), cpu_seconds_of(worker.pid()) * 1e3, status_mb(worker.pid(), "VmRSS"));
    const std::set<std::string> libraries = mapped_libraries(worker.pid());
    std::printf("the ready worker maps %zu shared libraries%s\n", libraries.size(), list_maps ? ":" : "");
    if (list_maps)
        for (const std::string& library : libraries) std::printf("  %s\n", library.c_str());

    // An empty file is answered without decoding: what is left is the exchange.
    std::vector<double> exchange;
    for (int i = 0; i < 200; ++i) {
        const auto begin = Clock::now();
        worker.call(dir.file("empty.jpg"));
        exchange.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::printf("one exchange (request, two descriptors, reply): median %.3f ms\n", median_of(exchange));

    worker.call(large);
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
