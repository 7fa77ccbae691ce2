// Many threads calling at once, every thread of the host and its worker on
// one core (a photo import on a small machine): no call waits into a time
// limit, no worker is killed for calls that queue, and every call gets the
// answer it gets alone.
#include <gtest/gtest.h>
#include <sched.h>

#include <barrier>
#include <thread>
#include <vector>

#include "stress_scale.h"
#include "tavro_vision.h"
#include "test_images.h"

namespace {

TEST(ManyCallers, EveryCallerOnOneCoreGetsItsAnswer) {
    const int threads = tavro::testing::stress_scale().light ? 64 : 512;
    // One core for this process's threads and the worker they start.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);

    // A small photo keeps the run short: 512 calls of it take a few seconds of one core.
    const tavro::test::ScratchDir dir;
    const std::filesystem::path photo = dir.file("small.jpg");
    tavro::test::write_face_composite(photo, 320, 240, {{{100, 40, 120}}});
    double alone_x = 0, alone_y = 0;
    ASSERT_EQ(tavro_face_focus(photo.c_str(), &alone_x, &alone_y), 1);

    std::vector<int> results(static_cast<std::size_t>(threads), -9);
    std::vector<double> xs(results.size()), ys(results.size());
    std::barrier together(threads);
    testing::internal::CaptureStderr();
    {
        std::vector<std::jthread> callers;
        for (std::size_t t = 0; t < results.size(); ++t)
            callers.emplace_back([&, t] {
                together.arrive_and_wait();
                results[t] = tavro_face_focus(photo.c_str(), &xs[t], &ys[t]);
            });
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (std::size_t t = 0; t < results.size(); ++t) {
        EXPECT_EQ(results[t], 1) << "thread " << t;
        EXPECT_EQ(xs[t], alone_x) << "thread " << t;
        EXPECT_EQ(ys[t], alone_y) << "thread " << t;
    }
}

}  // namespace
