#include "worker/faces/detector_workers.h"

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace tavro::worker {
namespace {

// Callers beyond this many wait for a model set to come back, so that memory
// stays put however many threads call at once.
constexpr int kMaxCallerModels = 4;

}  // namespace

// The jobs of one stream, guarded by the workers' mutex. A worker may still
// hold the batch after the stream has ended, but past its last claim it reads
// only the counts.
struct DetectorWorkers::Batch {
    Batch(std::size_t count, Job job) : count(count), job(std::move(job)) {}

    std::size_t count;  // lowered to `next` when the stream ends early
    const Job job;
    std::size_t released = 0;
    std::size_t next = 0;
    std::size_t done = 0;
    std::exception_ptr error;
    std::condition_variable finished;
};

DetectorWorkers::DetectorWorkers(int worker_count) {
    threads_.reserve(static_cast<std::size_t>(std::max(worker_count, 0)));
    for (int i = 0; i < worker_count; ++i) {
        try {
            threads_.emplace_back([this, i] { work(i == 0); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the callers do the rest
        }
    }
    std::unique_lock lock(mutex_);
    built_.wait(lock, [&] { return workers_built_ == started_workers(); });
}

DetectorWorkers::~DetectorWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

// The oldest batch with a released job left; batches with every job claimed
// leave the queue. Called with the mutex held.
std::shared_ptr<DetectorWorkers::Batch> DetectorWorkers::claimable() {
    while (!pending_.empty() && pending_.front()->next >= pending_.front()->count) pending_.pop_front();
    for (const auto& batch : pending_) {
        if (batch->next < batch->released) return batch;
    }
    return nullptr;
}

// Claims the batch's next job and runs it with the mutex released. The job
// counts as done however it ends, so that nobody waits for it for ever.
void DetectorWorkers::run_next(std::unique_lock<std::mutex>& lock, Batch& batch, DetectorModels& models) {
    const std::size_t index = batch.next++;
    lock.unlock();
    std::exception_ptr error;
    const auto count_done = [&] {
        lock.lock();
        if (error && !batch.error) batch.error = error;
        if (++batch.done == batch.next) batch.finished.notify_all();
    };
    try {
        batch.job(index, models);
    } catch (abi::__forced_unwind&) {
        count_done();
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    count_done();
}

void DetectorWorkers::work(bool builds_hog_detector) {
    DetectorModels models;
    // Built before the first job.
    models.build_all();
    std::unique_lock lock(mutex_);
    ++workers_built_;
    built_.notify_all();
    if (builds_hog_detector) {
        // Built here while the first call's network runs go to the other
        // threads; it is needed only once they are over. Its ~245 ms were
        // half of the first call's wall time.
        lock.unlock();
        try {
            build_hog_detector();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // The first check builds it again and fails with the reason.
        }
        lock.lock();
    }
    for (;;) {
        std::shared_ptr<Batch> batch;
        wake_.wait(lock, [&] { return stopping_ || (batch = claimable()) != nullptr; });
        if (stopping_) return;
        run_next(lock, *batch, models);
    }
}

void DetectorWorkers::run_all(std::size_t count, const Job& job, DetectorModels& own) {
    Stream stream(*this, count, job);
    stream.finish(own);
}

DetectorWorkers::Lease DetectorWorkers::borrow() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [&] { return !spare_models_.empty() || caller_models_ < kMaxCallerModels; });
    if (!spare_models_.empty()) {
        std::unique_ptr<DetectorModels> models = std::move(spare_models_.back());
        spare_models_.pop_back();
        return Lease(*this, std::move(models));
    }
    ++caller_models_;
    lock.unlock();
    // The detectors themselves are built on first use, by the caller's jobs.
    return Lease(*this, std::make_unique<DetectorModels>());
}

void DetectorWorkers::give_back(std::unique_ptr<DetectorModels> models) {
    {
        std::lock_guard lock(mutex_);
        spare_models_.push_back(std::move(models));
    }
    returned_.notify_one();
}

DetectorWorkers::Lease::Lease(DetectorWorkers& workers, std::unique_ptr<DetectorModels> models)
    : workers_(&workers), models_(std::move(models)) {}

DetectorWorkers::Lease::~Lease() {
    if (models_) workers_->give_back(std::move(models_));
}

DetectorWorkers::Stream::Stream(DetectorWorkers& workers, std::size_t count, Job job)
    : workers_(workers), batch_(std::make_shared<Batch>(count, std::move(job))) {
    if (workers_.threads_.empty()) return;
    std::lock_guard lock(workers_.mutex_);
    workers_.pending_.push_back(batch_);
}

DetectorWorkers::Stream::~Stream() {
    if (ended_) return;
    std::unique_lock lock(workers_.mutex_);
    batch_->count = batch_->next;
    end(lock);
}

void DetectorWorkers::Stream::release(std::size_t count) {
    {
        std::lock_guard lock(workers_.mutex_);
        if (ended_ || count <= batch_->released) return;
        batch_->released = std::min(count, batch_->count);
    }
    workers_.wake_.notify_all();
}

void DetectorWorkers::Stream::finish(DetectorModels& own) {
    std::unique_lock lock(workers_.mutex_);
    batch_->released = batch_->count;
    // One job alone is run here rather than handed to a worker that must wake first.
    if (batch_->count - batch_->next > 1) workers_.wake_.notify_all();
    while (batch_->next < batch_->count) workers_.run_next(lock, *batch_, own);
    end(lock);
    if (batch_->error) std::rethrow_exception(batch_->error);
}

// Waits for the claimed jobs and takes the batch out of the queue.
void DetectorWorkers::Stream::end(std::unique_lock<std::mutex>& lock) {
    batch_->finished.wait(lock, [&] { return batch_->done == batch_->next; });
    auto& pending = workers_.pending_;
    pending.erase(std::remove(pending.begin(), pending.end(), batch_), pending.end());
    ended_ = true;
}

}  // namespace tavro::worker
