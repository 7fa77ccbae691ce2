#include "platform/linux/face_search/detection_threads.h"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/linux/vips/vips_runtime.h"

namespace tavro::platform::linux_backend {
namespace {

// Most of the 22 network runs of a 1500 px search are over when the last row
// is decoded; the nine whose tiles reach the bottom row are left. Each
// worker's models and buffers take ~27 MB (XNNPACK's network keeps ~15 MB of
// indirection pointers). With a network run at ~8 ms, 3 workers gave a
// 6000 x 4000 JPEG on 15 cores 153 ms per call (6 workers of the slower
// OpenCV network: 183 ms), and the hostile images' peaks stay under 300 MB.
constexpr int kMaxWorkers = 3;
// Detections at once: with the workers they keep every core busy, and the
// memory for them is the same for one caller or many.
constexpr int kDetectionThreads = 2;

// The process's set, built on first use and never destroyed. Both are plain
// data, which exit() leaves alone.
std::mutex shared_mutex;
DetectionThreads* shared_threads = nullptr;

// Nobody holds the lock across fork, so the child can take it. The child has
// none of the parent's threads: their set is left as it is (joining or
// destroying it there would touch threads that do not exist), and a call in
// the child starts a set of its own.
void before_fork() { shared_mutex.lock(); }
void after_fork_in_parent() { shared_mutex.unlock(); }
void after_fork_in_child() {
    shared_threads = nullptr;
    shared_mutex.unlock();
}

// Detections running now, and whether exit() has begun. OpenCV makes the
// network's layers from its layer registry during every run, and exit()
// destroys that registry while host threads may still be inside calls; so
// exit() waits for the running detections and refuses new ones. Never
// destroyed, as exit() would do to a plain static.
struct ExitGate {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool closed = false;
};
ExitGate& exit_gate() {
    static ExitGate* const gate = new ExitGate;
    return *gate;
}

// One detection let through the gate, or refused once the process exits.
class GatePass {
public:
    GatePass() {
        ExitGate& gate = exit_gate();
        std::lock_guard lock(gate.mutex);
        if (gate.closed) throw std::runtime_error("the host process is exiting");
        ++gate.running;
    }
    ~GatePass() {
        ExitGate& gate = exit_gate();
        std::lock_guard lock(gate.mutex);
        if (--gate.running == 0) gate.idle.notify_all();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
};

bool exit_has_begun() {
    ExitGate& gate = exit_gate();
    std::lock_guard lock(gate.mutex);
    return gate.closed;
}

// Run by exit(): closes the gate, so that no start-up begins from here on,
// then waits for a start-up under way (the threads build their models then)
// and for the running detections.
void close_exit_gate() {
    ExitGate& gate = exit_gate();
    {
        std::lock_guard lock(gate.mutex);
        gate.closed = true;
    }
    { std::lock_guard lock(shared_mutex); }
    std::unique_lock lock(gate.mutex);
    gate.idle.wait(lock, [&] { return gate.running == 0; });
}

// Has exit() run close_exit_gate, as one of this library's exit handlers:
// run in the reverse order of registration, and at the latest when exit
// finishes off this library, which comes before the libraries it uses.
// std::atexit does the same unless it is interposed (ThreadSanitizer's makes
// it a process handler, which a linked host runs only after every library's
// clean-up).
extern "C" void* __dso_handle;
void close_exit_gate_at_exit() {
    abi::__cxa_atexit([](void*) { close_exit_gate(); }, nullptr, &__dso_handle);
}

// Runs when the library is loaded. The network built here creates the
// statics that every build of it uses (OpenCV makes its layer registry on
// first use), so exit() destroys them only after the gate's handler
// registered next has run: exit runs its handlers in the reverse order of
// their registration. Built in a call instead, a host's exit() could destroy
// them under it. It takes a few tens of milliseconds. The first detection to complete registers
// the handler once more, after what the other libraries create on their
// first run.
__attribute__((constructor)) void prepare_for_exit_and_fork() {
    try {
        // Any input size will do; kNetworkInput, a C++ static of this library,
        // may not be set up yet when this runs.
        const BlazeFaceNetwork network(cv::Size(256, 256));
    } catch (...) {
        // The first call's build fails with the reason.
    }
    close_exit_gate_at_exit();
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

// Detections run through here, on whichever thread.
void run_admitted(const DetectionThreads::Detection& detection, DetectorModels& models, DetectorWorkers& workers) {
    {
        const GatePass pass;
        detection(models, workers);
    }
    static std::once_flag after_first_run;
    std::call_once(after_first_run, [] { close_exit_gate_at_exit(); });
}

}  // namespace

DetectionThreads& DetectionThreads::shared() {
    std::lock_guard lock(shared_mutex);
    if (shared_threads == nullptr) {
        // Models built now would read the statics that exit() is destroying.
        if (exit_has_begun()) throw std::runtime_error("the host process is exiting");
        shared_threads = new DetectionThreads(kDetectionThreads);
        // Once more after the threads' builds, should the build at load
        // have failed to make the statics that these made.
        static std::once_flag after_start_up;
        std::call_once(after_start_up, [] { close_exit_gate_at_exit(); });
    }
    return *shared_threads;
}

DetectionThreads::DetectionThreads(int count)
    : workers_(std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 0, kMaxWorkers)) {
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
    // Everything this thread does is for one call or another.
    const VipsCallScope in_call;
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
            run_admitted(*request->detection, models, workers_);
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
        run_admitted(detection, lease.models(), workers_);
        return;
    }
    Request request{&detection, false, nullptr};
    std::unique_lock lock(mutex_);
    requests_.push_back(&request);
    requested_.notify_one();
    finished_.wait(lock, [&] { return request.done; });
    if (request.error) std::rethrow_exception(request.error);
}

}  // namespace tavro::platform::linux_backend
