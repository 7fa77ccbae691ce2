// The BlazeFace network on XNNPACK, built from the (rewritten) model
// embedded in the library for one fixed input size.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "worker/faces/face_candidate.h"
#include "worker/faces/xnnpack_network.h"

namespace tavro::worker {

// The network's four outputs, NCHW (1 x channels x rows x cols): score logits
// and box regressors of the stride-16 grid (2 anchors a cell) and of the
// stride-32 grid (6 anchors).
struct BlazeFaceOutputs {
    cv::Mat scores_16, scores_32, boxes_16, boxes_32;
};

// Not safe to share between threads: each thread keeps its own. An XNNPACK
// runtime has its tensors' shapes fixed when it is made, so each network
// keeps one input size; it runs on the calling thread alone.
class BlazeFaceNetwork {
public:
    // `input` sides must be multiples of 32.
    explicit BlazeFaceNetwork(cv::Size input);

    cv::Size input_size() const { return input_size_; }

    // The raw outputs for an 8-bit RGB image of the network's input size.
    BlazeFaceOutputs forward(const cv::Mat& input_rgb);

    // Faces in an 8-bit RGB image of the network's input size, in its pixels.
    std::vector<FaceCandidate> detect(const cv::Mat& input_rgb, double min_score);

private:
    cv::Size input_size_;
    XnnpackNetwork network_;
};

}  // namespace tavro::worker
