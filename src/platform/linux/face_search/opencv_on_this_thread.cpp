#include "platform/linux/face_search/opencv_on_this_thread.h"

#include <opencv2/core.hpp>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavro::platform::linux_backend {
namespace {

// The thread that holds OpenCV's nesting flag while any scope lives.
class NestingHolder {
public:
    static NestingHolder& shared() {
        static NestingHolder holder;
        return holder;
    }

    // False in a forked child, which has no holder thread: its loops run as OpenCV likes.
    bool enter() {
        std::unique_lock lock(mutex_);
        if (getpid() != owner_) return false;
        ++active_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return holding_ || stopping_; });
        return true;
    }

    void leave() {
        std::lock_guard lock(mutex_);
        if (--active_ == 0) changed_.notify_all();
    }

    ~NestingHolder() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    NestingHolder() : owner_(getpid()), thread_([this] { hold(); }) {}

    void hold() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return active_ > 0 || stopping_; });
            if (stopping_) return;
            lock.unlock();
            // A loop of one step runs its body here, with the flag set until it returns.
            cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) {
                std::unique_lock inside(mutex_);
                holding_ = true;
                changed_.notify_all();
                changed_.wait(inside, [&] { return active_ == 0 || stopping_; });
                holding_ = false;
            });
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int active_ = 0;
    bool holding_ = false;
    bool stopping_ = false;
    const pid_t owner_;
    std::thread thread_;  // last: it starts once the rest is built
};

}  // namespace

OpenCvLoopsOnThisThread::OpenCvLoopsOnThisThread() : entered_(NestingHolder::shared().enter()) {}

OpenCvLoopsOnThisThread::~OpenCvLoopsOnThisThread() {
    if (entered_) NestingHolder::shared().leave();
}

}  // namespace tavro::platform::linux_backend
