// The BlazeFace network, loaded from the model embedded in the library.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <vector>

#include "platform/linux/face_search/face_candidate.h"

namespace tavro::platform::linux_backend {

// Not safe to share between threads: each thread keeps its own.
class BlazeFaceNetwork {
public:
    BlazeFaceNetwork();

    // Faces in an 8-bit RGB image of the network's input size, boxes in its pixels.
    std::vector<FaceCandidate> detect(const cv::Mat& input_rgb, double min_score);

private:
    cv::dnn::Net net_;
    cv::Mat input_;
    std::vector<cv::Mat> outputs_;
};

}  // namespace tavro::platform::linux_backend
