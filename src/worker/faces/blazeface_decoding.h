// BlazeFace's raw outputs to face boxes.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "worker/faces/face_candidate.h"

namespace tavro::worker {

// One output level of the fully convolutional network, NCHW: `scores` holds
// one logit plane per anchor of a cell, `regressors` 16 planes per anchor
// (box centre offset and size, then six keypoints, in input pixels).
struct BlazeFaceLevel {
    const cv::Mat& scores;
    const cv::Mat& regressors;
    int anchors_per_cell;
    int stride;  // input pixels per cell
};

// Faces whose score (the logit's sigmoid) reaches `min_score`, in the
// network input's pixels.
std::vector<FaceCandidate> decode_blazeface(const std::vector<BlazeFaceLevel>& levels, double min_score);

}  // namespace tavro::worker
