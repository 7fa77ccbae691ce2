// Many threads calling tavro_face_focus at once on good and bad files: every
// call gives the serial result, every failure its one line, and memory stays
// flat once each thread has built its detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "stress_scale.h"
#include "tavro_vision.h"
#include "test_images.h"

namespace {

using tavro::test::sample;
using tavro::test::ScratchDir;

struct Outcome {
    int result = 0;
    double x = -7.0;
    double y = -7.0;
    bool operator==(const Outcome&) const = default;
};

Outcome focus_of(const std::filesystem::path& path) {
    Outcome o;
    o.result = tavro_face_focus(path.c_str(), &o.x, &o.y);
    return o;
}

// Resident set size now (not the peak), in bytes.
long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

int count_lines_starting_with(const std::string& text, const std::string& prefix) {
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, prefix.size(), prefix) == 0) ++count;
        start = end + 1;
    }
    return count;
}

TEST(FaceFocusStress, ManyThreadsGiveSerialResultsWithFlatMemory) {
    const tavro::testing::StressScale scale = tavro::testing::stress_scale();
    const int threads = scale.light ? 4 : 16;
    const int calls = scale.light ? 24 : 200;
    // Each thread builds its detector on its first call; by its 50th call the
    // detectors and malloc's per-thread arenas have reached their size, so
    // memory measured there (with every thread alive) is the plateau.
    const int warm_calls = scale.light ? 12 : 50;
    // glibc gives each new thread an arena of its own, and buffers that
    // libvips' worker threads allocate and others free leave those arenas
    // fragmented: RSS then creeps by a few MiB per 100 calls per thread and
    // levels off slowly, with or without a leak. Two arenas keep that noise
    // out, so that the figure shows what the library itself holds.
    mallopt(M_ARENA_MAX, 2);

    ScratchDir dir;
    tavro::test::write_bytes(dir.file("notes.txt"), "these are words, not pixels\n");
    tavro::test::convert_sample("astronaut.png", dir.file("whole.jpg"));
    const std::string jpeg = tavro::test::read_bytes(dir.file("whole.jpg"));
    tavro::test::write_bytes(dir.file("truncated.jpg"), jpeg.substr(0, jpeg.size() / 2));
    const std::vector<std::filesystem::path> files = {sample("astronaut.png"), sample("camera.png"),
                                                      sample("chelsea.png"),   dir.file("notes.txt"),
                                                      dir.file("truncated.jpg"), dir.file("missing.png")};
    const std::size_t truncated = 4;

    testing::internal::CaptureStderr();
    std::vector<Outcome> serial;
    for (const auto& f : files) serial.push_back(focus_of(f));
    const std::string serial_stderr = testing::internal::GetCapturedStderr();
    ASSERT_EQ(serial[0].result, 1);
    ASSERT_EQ(serial[1].result, 1);
    ASSERT_EQ(serial[2].result, 0);
    ASSERT_EQ(serial[3].result, -1);
    ASSERT_EQ(serial[truncated].result, -2);
    ASSERT_EQ(serial[5].result, -1);
    const std::string line_prefix = "tavro_face_focus: Vision failed on truncated.jpg: ";
    ASSERT_EQ(count_lines_starting_with(serial_stderr, line_prefix), 1) << serial_stderr;

    long warm_rss = 0, final_rss = 0;
    std::barrier warm(threads, [&]() noexcept { warm_rss = resident_bytes(); });
    std::barrier done(threads, [&]() noexcept { final_rss = resident_bytes(); });
    std::vector<int> mismatches(threads, 0);
    std::vector<int> truncated_calls(threads, 0);

    testing::internal::CaptureStderr();
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int k = 0; k < calls; ++k) {
                    // Threads start at different files so that every file is in use at once.
                    const std::size_t i = static_cast<std::size_t>(k + t) % files.size();
                    if (focus_of(files[i]) != serial[i]) ++mismatches[t];
                    if (i == truncated) ++truncated_calls[t];
                    if (k + 1 == warm_calls) warm.arrive_and_wait();
                }
                done.arrive_and_wait();
            });
        }
    }
    const std::string parallel_stderr = testing::internal::GetCapturedStderr();

    int expected_lines = 0;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        expected_lines += truncated_calls[t];
    }
    // One whole line per failed call, none torn by another thread's line.
    EXPECT_EQ(count_lines_starting_with(parallel_stderr, line_prefix), expected_lines);
    EXPECT_EQ(std::count(parallel_stderr.begin(), parallel_stderr.end(), '\n'), expected_lines);

    const double drift = static_cast<double>(final_rss - warm_rss) / static_cast<double>(warm_rss);
    std::printf("RSS after %d calls per thread: %.1f MiB; after %d: %.1f MiB (%+.1f%%)\n", warm_calls,
                warm_rss / 1048576.0, calls, final_rss / 1048576.0, drift * 100);
    if (!scale.light) {
        EXPECT_LT(drift, 0.10) << "memory grew from " << warm_rss << " to " << final_rss << " bytes";
    }
}

}  // namespace
