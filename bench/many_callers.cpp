// THREADS threads call tavro_face_focus at once on one photo, every thread
// of this process and the worker it starts on CORES cores (a photo import
// on a small machine): how many calls got their answer, how many failed,
// the whole run's time and the longest call. The library is loaded with
// dlopen, so that another build of it can be measured the same way. The
// photo by default: a 3000 x 2000 JPEG with one face and a photograph's grain.
// Usage: many_callers_bench [threads=512] [cores=1] [photo] [library]
// (an empty photo argument keeps the default)
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_images.h"

namespace {

using Clock = std::chrono::steady_clock;
using FaceFocus = std::int32_t (*)(const char*, double*, double*);

// This thread (and every thread and process it makes from now on) on the first `cores` allowed CPUs.
bool keep_to_cores(int cores) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    return sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 512;
    const int cores = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const tavro::test::ScratchDir dir;
    std::string photo = argc > 3 ? argv[3] : "";
    if (photo.empty()) {
        photo = dir.file("photo.jpg").string();
        tavro::test::write_face_composite(photo, 3000, 2000, {{{1200, 600, 400}}}, 8);
    }
    const std::string library = argc > 4 ? argv[4] : TAVRO_LIBRARY_FILE;
    if (!keep_to_cores(cores)) {
        std::fprintf(stderr, "cannot keep to %d cores\n", cores);
        return 1;
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto face_focus = reinterpret_cast<FaceFocus>(dlsym(handle, "tavro_face_focus"));
    double x = 0, y = 0;
    // The first call starts the worker; its answer is what every call should give.
    const auto first_begin = Clock::now();
    const int alone = face_focus(photo.c_str(), &x, &y);
    const double first_s = std::chrono::duration<double>(Clock::now() - first_begin).count();
    // A warm call alone: the median of 21.
    std::vector<double> warm;
    for (int i = 0; i < 21; ++i) {
        const auto warm_begin = Clock::now();
        face_focus(photo.c_str(), &x, &y);
        warm.push_back(std::chrono::duration<double>(Clock::now() - warm_begin).count());
    }
    std::nth_element(warm.begin(), warm.begin() + 10, warm.end());
    const double warm_s = warm[10];

    std::vector<int> results(static_cast<std::size_t>(threads));
    std::vector<double> took(static_cast<std::size_t>(threads));
    std::barrier together(threads);
    const auto begin = Clock::now();
    {
        std::vector<std::jthread> callers;
        for (int t = 0; t < threads; ++t)
            callers.emplace_back([&, t] {
                together.arrive_and_wait();
                const auto start = Clock::now();
                double cx = 0, cy = 0;
                results[static_cast<std::size_t>(t)] = face_focus(photo.c_str(), &cx, &cy);
                took[static_cast<std::size_t>(t)] = std::chrono::duration<double>(Clock::now() - start).count();
            });
    }
    const double wall_s = std::chrono::duration<double>(Clock::now() - begin).count();
    const auto answered = std::count(results.begin(), results.end(), alone);
    std::printf("%d threads at once on %d core%s, %s (%d faces alone; first call %.2f s, warm call alone %.4f s):\n"
                "  %ld answered as alone, %ld otherwise (-2: %ld); all in %.1f s, longest call %.1f s\n",
                threads, cores, cores == 1 ? "" : "s", photo.c_str(), alone, first_s, warm_s,
                static_cast<long>(answered), static_cast<long>(threads - answered),
                static_cast<long>(std::count(results.begin(), results.end(), -2)), wall_s,
                *std::max_element(took.begin(), took.end()));
    return answered == threads ? 0 : 2;
}
