// A fixed set of threads that run BlazeFace on many inputs at once.
#pragma once

#include <opencv2/core.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "blazeface_network.h"
#include "face_candidate.h"

namespace tavro::platform::linux_backend {

// One network runs on one core at a time and barely speeds up with more
// (23 ms on one thread, 9 ms on fifteen), so the inputs of a call are spread
// over threads instead. Each worker builds its own network once; the set is
// fixed, so memory stays flat however many threads call.
class BlazeFaceWorkers {
public:
    explicit BlazeFaceWorkers(int worker_count);
    ~BlazeFaceWorkers();
    BlazeFaceWorkers(const BlazeFaceWorkers&) = delete;
    BlazeFaceWorkers& operator=(const BlazeFaceWorkers&) = delete;

    // The process's workers, started on first use.
    static BlazeFaceWorkers& shared();

    // The faces in each input (8-bit RGB of the network's input size), in the
    // order of the inputs. The calling thread works on its own inputs too,
    // with `own` (its network), so a call finishes even when every worker is
    // busy with other callers.
    std::vector<std::vector<FaceCandidate>> detect_all(const std::vector<cv::Mat>& inputs, BlazeFaceNetwork& own,
                                                       double min_score);

private:
    struct Batch;

    void work();
    static void run_until_claimed(Batch& batch, BlazeFaceNetwork& network);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Batch>> pending_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tavro::platform::linux_backend
