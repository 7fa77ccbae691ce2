// Large files at once through the built library and one worker: eight
// JPEG XL files that each make libjxl hold 1.1 GB of address space, all
// called at the same time. Each call waits for the decode memory
// it needs and gets its answer; none kills the worker (which the calls'
// retries alone would hide: they are then right, only slow).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "hostile_fixtures.h"
#include "own_workers.h"
#include "stress_scale.h"
#include "tavro_vision.h"
#include "test_images.h"

namespace {

using namespace tavro::test;

TEST(HostileImagesAtOnce, EightLargeJpegXlFilesAtOnceAllGetTheirAnswer) {
    // Lighter under the sanitizers: half the pixels.
    const bool light = tavro::testing::stress_scale().light;
    ASSERT_EQ(setpgid(0, 0), 0);  // the worker is told by the process group
    ScratchDir dir;
    const auto file = dir.file("large.jxl");
    // 16-bit RGB: libjxl holds 1.1 GB of address space for each.
    write_flat_jpeg_xl(file, 8192, light ? 4096 : 6144, 3, true);
    double x = -7, y = -7;
    ASSERT_EQ(tavro_face_focus(sample("astronaut.png").c_str(), &x, &y), 1);
    const std::vector<pid_t> worker = own_workers();
    ASSERT_EQ(worker.size(), 1u);

    constexpr int kCalls = 8;
    std::vector<int> results(kCalls, -7);
    testing::internal::CaptureStderr();
    std::vector<std::thread> callers;
    for (int i = 0; i < kCalls; ++i) {
        callers.emplace_back([&, i] {
            double x = -7, y = -7;
            results[i] = tavro_face_focus(file.c_str(), &x, &y);
        });
    }
    for (std::thread& caller : callers) caller.join();
    const std::string lines = testing::internal::GetCapturedStderr();
    // A flat grey picture: decoded, no face.
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(results[i], 0) << "call " << i;
    EXPECT_EQ(lines, "");
    EXPECT_EQ(own_workers(), worker) << "the worker was replaced";
}

}  // namespace
