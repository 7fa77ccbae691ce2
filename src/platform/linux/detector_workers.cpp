#include "detector_workers.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace tavro::platform::linux_backend {
namespace {

// With the caller, six threads bring the 22 network runs of a 1500 px search
// down to four rounds; each worker's models and buffers take ~15 MB.
constexpr int kMaxWorkers = 5;

}  // namespace

// The jobs of one call. A worker may still hold the batch after the call has
// returned, so past the last claim it reads only `count` and `next`.
struct DetectorWorkers::Batch {
    Batch(std::size_t count, const Job& job) : count(count), job(job) {}

    const std::size_t count;
    const Job& job;
    std::atomic<std::size_t> next{0};

    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr error;
};

DetectorWorkers::DetectorWorkers(int worker_count) {
    for (int i = 0; i < worker_count; ++i) threads_.emplace_back([this] { work(); });
    std::unique_lock lock(mutex_);
    built_.wait(lock, [&] { return workers_built_ == worker_count; });
}

DetectorWorkers::~DetectorWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

DetectorWorkers& DetectorWorkers::shared() {
    static DetectorWorkers workers(
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 0, kMaxWorkers));
    return workers;
}

void DetectorWorkers::run_until_claimed(Batch& batch, DetectorModels& models) {
    for (std::size_t i = batch.next++; i < batch.count; i = batch.next++) {
        std::exception_ptr error;
        try {
            batch.job(i, models);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(batch.mutex);
        if (error && !batch.error) batch.error = error;
        if (++batch.done == batch.count) batch.finished.notify_all();
    }
}

void DetectorWorkers::work() {
    DetectorModels models;
    // Built before the first job. A build that fails is retried by the first job.
    try {
        models.network();
        models.verifier();
    } catch (...) {
    }
    {
        std::lock_guard lock(mutex_);
        ++workers_built_;
    }
    built_.notify_all();
    for (;;) {
        std::shared_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (stopping_) return;
            batch = pending_.front();
            // Every job is claimed once: the batch leaves the queue when its last one is.
            if (batch->next.load() >= batch->count) {
                pending_.pop_front();
                continue;
            }
        }
        run_until_claimed(*batch, models);
    }
}

void DetectorWorkers::run_all(std::size_t count, const Job& job, DetectorModels& own) {
    auto batch = std::make_shared<Batch>(count, job);
    if (count > 1 && !threads_.empty()) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(batch);
        }
        wake_.notify_all();
    }
    run_until_claimed(*batch, own);
    {
        std::unique_lock lock(batch->mutex);
        batch->finished.wait(lock, [&] { return batch->done == batch->count; });
    }
    {
        std::lock_guard lock(mutex_);
        pending_.erase(std::remove(pending_.begin(), pending_.end(), batch), pending_.end());
    }
    if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace tavro::platform::linux_backend
