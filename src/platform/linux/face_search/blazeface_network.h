// The BlazeFace network, loaded from the (rewritten) model embedded in the
// library, set up for one fixed input size.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <vector>

#include "platform/linux/face_search/face_candidate.h"

namespace tavro::platform::linux_backend {

// Not safe to share between threads: each thread keeps its own. OpenCV sets
// a net up again whenever its input size changes (tens of ms, and memory
// that grows with the size), so each net keeps one size, run once when built.
class BlazeFaceNetwork {
public:
    // `input` sides must be multiples of 32.
    explicit BlazeFaceNetwork(cv::Size input);

    cv::Size input_size() const { return input_size_; }

    // Faces in an 8-bit RGB image of the network's input size, in its pixels.
    std::vector<FaceCandidate> detect(const cv::Mat& input_rgb, double min_score);

private:
    cv::Size input_size_;
    cv::dnn::Net net_;
    cv::Mat blob_;
    std::vector<cv::Mat> outputs_;
};

}  // namespace tavro::platform::linux_backend
