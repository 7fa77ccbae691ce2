#include "worker/faces/retinaface_pool.h"

namespace tavro::worker {
namespace {

// One net (~30 MB) keeps the worker's peak RSS with 4 callers at 384 MB
// (414 MB with two, which sped 4 callers up by an eighth); the other threads
// meanwhile run BlazeFace and the checks.
constexpr int kPooledNetworks = 1;

}  // namespace

RetinaFacePool& RetinaFacePool::shared() {
    static RetinaFacePool* pool = new RetinaFacePool(kPooledNetworks);
    return *pool;
}

RetinaFacePool::RetinaFacePool(int count) {
    for (int i = 0; i < count; ++i) free_.push_back(std::make_unique<RetinaFaceNetwork>());
}

RetinaFacePool::Lease::Lease(RetinaFacePool& pool) : pool_(pool) {
    std::unique_lock lock(pool_.mutex_);
    pool_.returned_.wait(lock, [&] { return !pool_.free_.empty(); });
    network_ = std::move(pool_.free_.back());
    pool_.free_.pop_back();
}

RetinaFacePool::Lease::~Lease() {
    {
        const std::lock_guard lock(pool_.mutex_);
        pool_.free_.push_back(std::move(network_));
    }
    pool_.returned_.notify_one();
}

}  // namespace tavro::worker
