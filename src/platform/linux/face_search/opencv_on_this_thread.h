// Runs OpenCV work without OpenCV's own worker threads, leaving its
// process-wide thread settings alone.
#pragma once

#include <opencv2/core.hpp>

#include <exception>
#include <utility>

namespace tavro::platform::linux_backend {

// OpenCV runs its parallel loops in one process-wide TBB arena, so an arena
// of our own cannot limit them; but it runs a loop nested in another of its
// loops on the calling thread. The work runs as the body of a loop of one
// step, which OpenCV runs on the calling thread, making every loop inside it
// a nested one. The detector's threads already keep the cores busy, and
// OpenCV's threads inside each pass cost CPU for no wall time.
// While such a loop runs, OpenCV also runs other threads' loops serially
// (its nesting flag is process-wide); the flag is cleared when the loop that
// set it ends, so a pass may see a few of its loops parallel again.
template <typename Work>
void run_opencv_on_this_thread(Work&& work) {
    std::exception_ptr error;
    cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
}

}  // namespace tavro::platform::linux_backend
