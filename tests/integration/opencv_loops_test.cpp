// OpenCV's loops inside a scope run on the scope's thread alone, with
// several scopes at once, and OpenCV's thread settings stay as they were.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/linux/face_search/opencv_on_this_thread.h"

namespace {

using tavro::platform::linux_backend::OpenCvLoopsOnThisThread;
using tavro::platform::linux_backend::run_opencv_on_this_thread;

// The threads that ran the steps of one OpenCV loop.
std::set<std::thread::id> loop_threads() {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    cv::parallel_for_(cv::Range(0, 256), [&](const cv::Range& range) {
        volatile double sink = 0;
        for (int i = range.start; i < range.end; ++i)
            for (int j = 0; j < 20000; ++j) sink = sink + j;
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    return threads;
}

TEST(OpenCvLoopsOnThisThread, LoopsInScopesRunOnTheirOwnThread) {
    const int threads_before = cv::getNumThreads();
    std::vector<std::thread> callers;
    std::vector<std::set<std::thread::id>> seen(4);
    std::vector<std::thread::id> ids(4);
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
            ids[c] = std::this_thread::get_id();
            for (int round = 0; round < 5; ++round) {
                OpenCvLoopsOnThisThread scope;
                const auto threads = loop_threads();
                seen[c].insert(threads.begin(), threads.end());
            }
        });
    }
    for (auto& caller : callers) caller.join();
    for (int c = 0; c < 4; ++c) EXPECT_EQ(seen[c], std::set<std::thread::id>{ids[c]}) << "caller " << c;
    EXPECT_EQ(cv::getNumThreads(), threads_before);
}

TEST(OpenCvLoopsOnThisThread, AnErrorLeavesTheScopeAndLoopsSpreadAgain) {
    EXPECT_THROW(run_opencv_on_this_thread([] { throw std::runtime_error("job failed"); }), std::runtime_error);
    if (cv::getNumThreads() < 2) GTEST_SKIP() << "OpenCV runs one thread here";
#if defined(__SANITIZE_THREAD__)
    // TBB's hand-over of the loop's steps is invisible to ThreadSanitizer.
    GTEST_SKIP() << "OpenCV's own threads under ThreadSanitizer";
#endif
    // Outside any scope OpenCV uses its threads as before; a loop long enough
    // is taken up by more than one.
    bool spread = false;
    for (int attempt = 0; attempt < 20 && !spread; ++attempt) spread = loop_threads().size() > 1;
    EXPECT_TRUE(spread);
}

}  // namespace
