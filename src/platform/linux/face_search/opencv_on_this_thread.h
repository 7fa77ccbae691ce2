// Runs OpenCV work without OpenCV's own worker threads, leaving its
// process-wide thread settings alone.
#pragma once

namespace tavro::platform::linux_backend {

// While one lives, the OpenCV loops that this thread starts run on this
// thread alone. OpenCV runs its loops in one process-wide TBB arena, so an
// arena of our own cannot limit them, but it runs a loop nested in another
// of its loops on the calling thread, and whether a loop is nested is one
// process-wide flag. A thread of the library's own sits inside a loop of one
// step while any scope lives, which keeps that flag set. The detector's
// threads already keep the cores busy: OpenCV's threads inside each pass
// cost CPU and gain no wall time. While the flag is set, other threads' loops
// run on their own thread too, as they do whenever any OpenCV loop runs.
class OpenCvLoopsOnThisThread {
public:
    OpenCvLoopsOnThisThread();
    ~OpenCvLoopsOnThisThread();
    OpenCvLoopsOnThisThread(const OpenCvLoopsOnThisThread&) = delete;
    OpenCvLoopsOnThisThread& operator=(const OpenCvLoopsOnThisThread&) = delete;

private:
    bool entered_;
};

template <typename Work>
void run_opencv_on_this_thread(Work&& work) {
    OpenCvLoopsOnThisThread scope;
    work();
}

}  // namespace tavro::platform::linux_backend
