// The few RetinaFace networks that every detection of the process shares.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "worker/faces/retinaface_network.h"

namespace tavro::worker {

// The one input size the pool's networks run at: a net holds ~125 bytes an
// input pixel (a whole 1504x1024 image took 190 MB), so images are searched
// in tiles of this size.
inline const cv::Size kRetinaFaceTile(512, 512);

// A fixed number of networks, lent one at a time: memory stays the same
// however many detections run, and those beyond the count wait their turn.
class RetinaFacePool {
public:
    class Lease {
    public:
        explicit Lease(RetinaFacePool& pool);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        RetinaFaceNetwork& network() { return *network_; }

    private:
        RetinaFacePool& pool_;
        std::unique_ptr<RetinaFaceNetwork> network_;
    };

    // The process's pool, never destroyed.
    static RetinaFacePool& shared();

    explicit RetinaFacePool(int count);

private:
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<RetinaFaceNetwork>> free_;
};

}  // namespace tavro::worker
