#include "blazeface_workers.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace tavro::platform::linux_backend {
namespace {

// With the caller, six networks bring the 22 inputs of a 1500 px search down
// to four rounds; each worker's network and buffers take ~13 MB.
constexpr int kMaxWorkers = 5;

}  // namespace

// The inputs of one call. A worker may still hold the batch after the call
// has returned, so past the last claim it reads only `count` and `next`.
struct BlazeFaceWorkers::Batch {
    Batch(const std::vector<cv::Mat>& inputs, double min_score)
        : inputs(inputs), count(inputs.size()), min_score(min_score), results(inputs.size()) {}

    const std::vector<cv::Mat>& inputs;
    const std::size_t count;
    const double min_score;
    std::vector<std::vector<FaceCandidate>> results;
    std::atomic<std::size_t> next{0};

    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr error;
};

BlazeFaceWorkers::BlazeFaceWorkers(int worker_count) {
    for (int i = 0; i < worker_count; ++i) threads_.emplace_back([this] { work(); });
}

BlazeFaceWorkers::~BlazeFaceWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

BlazeFaceWorkers& BlazeFaceWorkers::shared() {
    static BlazeFaceWorkers workers(
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 0, kMaxWorkers));
    return workers;
}

void BlazeFaceWorkers::run_until_claimed(Batch& batch, BlazeFaceNetwork& network) {
    for (std::size_t i = batch.next++; i < batch.count; i = batch.next++) {
        std::exception_ptr error;
        try {
            batch.results[i] = network.detect(batch.inputs[i], batch.min_score);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(batch.mutex);
        if (error && !batch.error) batch.error = error;
        if (++batch.done == batch.count) batch.finished.notify_all();
    }
}

void BlazeFaceWorkers::work() {
    std::unique_ptr<BlazeFaceNetwork> network;
    for (;;) {
        std::shared_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (stopping_) return;
            batch = pending_.front();
            // Every input is claimed once: the batch leaves the queue when the last one is.
            if (batch->next.load() >= batch->count) {
                pending_.pop_front();
                continue;
            }
        }
        try {
            if (!network) network = std::make_unique<BlazeFaceNetwork>();
        } catch (...) {
            // Without a network this worker can only leave the inputs to the caller.
            return;
        }
        run_until_claimed(*batch, *network);
    }
}

std::vector<std::vector<FaceCandidate>> BlazeFaceWorkers::detect_all(const std::vector<cv::Mat>& inputs,
                                                                     BlazeFaceNetwork& own, double min_score) {
    auto batch = std::make_shared<Batch>(inputs, min_score);
    if (inputs.size() > 1 && !threads_.empty()) {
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
    return std::move(batch->results);
}

}  // namespace tavro::platform::linux_backend
