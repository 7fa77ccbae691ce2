// BlazeFace's raw outputs to face boxes.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "platform/linux/face_search/face_candidate.h"

namespace tavro::platform::linux_backend {

// The model's input side in pixels; box outputs are in units of 1/256 of it.
inline constexpr int kBlazeFaceInputSide = 256;

// One output level of the network: a grid of cells with anchors per cell.
// `scores` holds one logit per anchor, `regressors` 16 numbers per anchor
// (box centre offset and size, then six keypoints).
struct BlazeFaceLevel {
    const cv::Mat& scores;
    const cv::Mat& regressors;
    int grid_side;
    int anchors_per_cell;
};

// Faces whose score (the logit's sigmoid) reaches `min_score`, with boxes
// normalized to the network input (0 to 1, origin top-left).
std::vector<FaceCandidate> decode_blazeface(const std::vector<BlazeFaceLevel>& levels, double min_score);

}  // namespace tavro::platform::linux_backend
