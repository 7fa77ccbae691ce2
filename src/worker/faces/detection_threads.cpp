#include "worker/faces/detection_threads.h"

#include <cxxabi.h>
#include <sched.h>

#include <algorithm>
#include <system_error>

namespace tavro::worker {
namespace {

// Most of the 22 network runs of a 1500 px search are over when the last row
// is decoded; the nine whose tiles reach the bottom row are left. Each
// worker's models and buffers take ~27 MB (XNNPACK's network keeps ~15 MB of
// indirection pointers). With a network run at ~8 ms, 3 workers gave a
// 6000 x 4000 JPEG on 15 cores 153 ms per call (6 workers of the slower
// OpenCV network: 183 ms), and the hostile images' peaks stay under 300 MB.
constexpr int kMaxWorkers = 3;
// Detections at once, one per core the worker may use, from 2 to 4: a
// detection decodes on its own thread, so with fewer of them than cores,
// cores wait at the ends of every call's network runs. Four calls at once on
// four cores (6000 x 4000 JPEG): 7.9 calls/s with four, 7.2 with two, at
// 188 MB peak RSS against 150 MB.
constexpr int kMinDetectionThreads = 2;
constexpr int kMaxDetectionThreads = 4;

// The cores this process may run on (taskset, cgroup cpusets), not the machine's.
int usable_cores() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&cpus);
}

// The process's set, built on first use and never destroyed: the worker
// ends with _exit or with no detection under way.
std::mutex shared_mutex;
DetectionThreads* shared_threads = nullptr;

}  // namespace

DetectionThreads& DetectionThreads::shared() {
    std::lock_guard lock(shared_mutex);
    if (shared_threads == nullptr)
        shared_threads = new DetectionThreads(std::clamp(usable_cores(), kMinDetectionThreads, kMaxDetectionThreads));
    return *shared_threads;
}

DetectionThreads::DetectionThreads(int count)
    : workers_(std::clamp(usable_cores() - 1, 0, kMaxWorkers)) {
    threads_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the callers run their own
        }
    }
    // Every thread builds its models before the first call, so that memory
    // after one call is what it is after many.
    std::unique_lock lock(mutex_);
    built_.wait(lock, [&] { return threads_built_ == static_cast<int>(threads_.size()); });
}

void DetectionThreads::serve() {
    DetectorModels models;
    models.build_all();
    std::unique_lock lock(mutex_);
    ++threads_built_;
    built_.notify_all();
    for (;;) {
        requested_.wait(lock, [&] { return !requests_.empty(); });
        Request* request = requests_.front();
        requests_.pop_front();
        lock.unlock();
        try {
            (*request->detection)(models, workers_);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            request->error = std::current_exception();
        }
        lock.lock();
        request->done = true;
        finished_.notify_all();
    }
}

void DetectionThreads::run(const Detection& detection) {
    if (threads_.empty()) {
        DetectorWorkers::Lease lease = workers_.borrow();
        detection(lease.models(), workers_);
        return;
    }
    Request request{&detection, false, nullptr};
    std::unique_lock lock(mutex_);
    requests_.push_back(&request);
    requested_.notify_one();
    finished_.wait(lock, [&] { return request.done; });
    if (request.error) std::rethrow_exception(request.error);
}

}  // namespace tavro::worker
