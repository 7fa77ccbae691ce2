// A fixed set of threads, each with its own detectors, that share the
// network runs and HOG checks of a detection.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "worker/faces/detector_models.h"

namespace tavro::worker {

// One network run keeps one core busy and barely speeds up with more (23 ms
// on one thread, 9 ms on fifteen), so the runs of a call are spread over
// threads instead. The set is fixed, and so are the models the calling
// threads borrow, so memory stays flat however many threads call.
class DetectorWorkers {
public:
    // Runs job(i, models) for one i at a time with that thread's models.
    using Job = std::function<void(std::size_t, DetectorModels&)>;
    class Stream;
    class Lease;

    // Starts up to `worker_count` workers: as many as the system lets it
    // start, none at all under a thread limit (the callers then do all the
    // work). Returns once every started worker has built its network; the
    // first then builds the process's HOG detector, which the others copy.
    explicit DetectorWorkers(int worker_count);
    // Stops and joins the workers (the process's own set is never destroyed).
    ~DetectorWorkers();
    DetectorWorkers(const DetectorWorkers&) = delete;
    DetectorWorkers& operator=(const DetectorWorkers&) = delete;

    // Runs `job` for every i below `count` and returns when all have run.
    // The calling thread works too, with `own` (its models), so a call
    // finishes even when every worker is busy with other callers. The first
    // exception a job throws is rethrown here, after the others have run.
    void run_all(std::size_t count, const Job& job, DetectorModels& own);

    // Models for a calling thread for the length of its call, from the few
    // that the set keeps for callers; waits while all are lent out.
    Lease borrow();

    int started_workers() const { return static_cast<int>(threads_.size()); }

private:
    struct Batch;

    void work(bool builds_hog_detector);
    std::shared_ptr<Batch> claimable();
    void run_next(std::unique_lock<std::mutex>& lock, Batch& batch, DetectorModels& models);
    void give_back(std::unique_ptr<DetectorModels> models);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable built_;
    std::condition_variable returned_;
    std::deque<std::shared_ptr<Batch>> pending_;
    int workers_built_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<DetectorModels>> spare_models_;
    int caller_models_ = 0;  // built for callers, lent out or spare
};

// A calling thread's models, given back to the set when it goes.
class DetectorWorkers::Lease {
public:
    Lease(DetectorWorkers& workers, std::unique_ptr<DetectorModels> models);
    ~Lease();
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;

    DetectorModels& models() { return *models_; }

private:
    DetectorWorkers* workers_;
    std::unique_ptr<DetectorModels> models_;
};

// Jobs 0 to count-1 that become runnable in that order as the caller releases
// them: the workers start on the first while the caller still prepares what
// the last need.
class DetectorWorkers::Stream {
public:
    Stream(DetectorWorkers& workers, std::size_t count, Job job);
    // Jobs not yet started are dropped; waits for those running.
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Jobs below `count` may start on the workers.
    void release(std::size_t count);

    // Releases every job, runs them on the calling thread too with `own`,
    // and returns when all have run. The first exception a job threw is
    // rethrown here, after the others have run.
    void finish(DetectorModels& own);

private:
    void end(std::unique_lock<std::mutex>& lock);

    DetectorWorkers& workers_;
    std::shared_ptr<Batch> batch_;
    bool ended_ = false;
};

}  // namespace tavro::worker
