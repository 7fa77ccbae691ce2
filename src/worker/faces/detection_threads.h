// The library's own threads on which whole detections run.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "worker/faces/detector_models.h"
#include "worker/faces/detector_workers.h"

namespace tavro::worker {

// A detection decodes, allocates and builds models on the thread it runs on,
// and the allocator keeps what a thread has used (an arena per thread). So a
// serving thread only hands its detection over and waits, and memory stays
// the same however many calls are served at once.
class DetectionThreads {
public:
    using Detection = std::function<void(DetectorModels& models, DetectorWorkers& workers)>;

    // The process's threads and their workers, started on first use (the
    // worker starts them before it serves) and never destroyed.
    static DetectionThreads& shared();

    // Runs `detection` on one of the threads and returns once it has run,
    // rethrowing what it threw. With no thread to be had (a thread limit), it
    // runs on the calling thread with models lent by the workers.
    void run(const Detection& detection);

private:
    struct Request {
        const Detection* detection;
        bool done = false;
        std::exception_ptr error;
    };

    explicit DetectionThreads(int count);
    void serve();

    DetectorWorkers workers_;
    std::mutex mutex_;
    std::condition_variable requested_;
    std::condition_variable finished_;
    std::condition_variable built_;
    std::deque<Request*> requests_;
    int threads_built_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace tavro::worker
