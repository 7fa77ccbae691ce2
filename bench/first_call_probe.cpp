// The host's side of the worker, measured in a fresh process that loads the
// library with dlopen: `first_call_probe LIBRARY PHOTO RUNS`. Prints the
// host's resident memory before loading, after loading and after the first
// call, the first call's wall time (worker start, sandbox, models), then per
// warm call on PHOTO the wall time and the CPU of the host and the worker,
// the worker's peak RSS, and the round trip of a call the worker answers at
// once (a file no decoder takes). Run by face_focus_bench.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "worker_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
using FaceFocus = int (*)(const char*, double*, double*);

using namespace tavro::bench;

double self_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int runs = std::max(1, std::atoi(argv[3]));
    setpgid(0, 0);
    const long before_kb = status_kb("self", "VmRSS");
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 3;
    const auto face_focus = reinterpret_cast<FaceFocus>(dlsym(library, "tavro_face_focus"));
    if (face_focus == nullptr) return 3;
    const long loaded_kb = status_kb("self", "VmRSS");
    double x = 0, y = 0;
    const auto first_start = Clock::now();
    const int faces = face_focus(argv[2], &x, &y);
    const double first_ms = ms_since(first_start);
    const long called_kb = status_kb("self", "VmRSS");
    std::printf("host RSS: %.1f MB before loading, %.1f MB loaded, %.1f MB after the first call (+%.1f MB)\n",
                before_kb / 1024.0, loaded_kb / 1024.0, called_kb / 1024.0, (called_kb - before_kb) / 1024.0);
    std::printf("first call of the process: %.1f ms (worker start, sandbox, models), faces %d\n", first_ms, faces);

    const std::vector<std::string> workers = worker_pids();
    const std::string worker = workers.empty() ? std::string() : workers.front();
    std::vector<double> walls;
    const double host_before = self_cpu_ms();
    const double worker_before = worker.empty() ? 0 : process_cpu_ms(worker);
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        face_focus(argv[2], &x, &y);
        walls.push_back(ms_since(start));
    }
    const double host_cpu = (self_cpu_ms() - host_before) / runs;
    const double worker_cpu = worker.empty() ? 0 : (process_cpu_ms(worker) - worker_before) / runs;
    std::printf("warm call: median %.1f ms wall, CPU %.1f ms (host %.2f ms + worker %.1f ms)\n", median(walls),
                host_cpu + worker_cpu, host_cpu, worker_cpu);
    if (!worker.empty())
        std::printf("worker peak RSS: %.1f MB\n", status_kb(worker, "VmHWM") / 1024.0);

    // A file no decoder takes: the call ends after one request, which the
    // worker answers after its format checks alone.
    char name[] = "/tmp/tavro-probe-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
        const char text[] = "not an image, only text";
        if (write(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text)) {
            std::vector<double> trips;
            for (int i = 0; i < 200; ++i) {
                const auto start = Clock::now();
                face_focus(name, &x, &y);
                trips.push_back(ms_since(start));
            }
            std::printf("worker round trip (request, descriptors, reply; a file no decoder takes): median %.3f ms\n",
                        median(trips));
        }
        close(fd);
        unlink(name);
    }
    return 0;
}
