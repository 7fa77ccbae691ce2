// RetinaFace's raw outputs to face boxes.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "worker/faces/face_candidate.h"

namespace tavro::worker {

// One output level of the network (stride 32, 16 or 8), each NCHW with two
// anchors a cell: `scores` 4 logit planes (background of anchors 0 and 1,
// then face), `boxes` 4 planes per anchor (dx, dy, dw, dh), `eyes` 4 planes
// per anchor (x, y of the image-left eye, then of the other).
struct RetinaFaceLevel {
    const cv::Mat& scores;
    const cv::Mat& boxes;
    const cv::Mat& eyes;
    int stride;  // input pixels per cell: 32, 16 or 8
};

// Faces of every anchor whose face probability (the softmax of its two
// logits) reaches `min_probability`, in the network input's pixels, in no
// particular order.
std::vector<FaceCandidate> decode_retinaface(const std::vector<RetinaFaceLevel>& levels, double min_probability);

// Plain non-maximum suppression: best first, each candidate kept unless its
// IoU with one kept before it is above `max_iou`.
std::vector<FaceCandidate> suppress_overlaps(std::vector<FaceCandidate> candidates, double max_iou);

}  // namespace tavro::worker
