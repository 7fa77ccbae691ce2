// One candidate per face out of the overlapping finds of several passes.
#pragma once

#include <vector>

#include "worker/faces/face_candidate.h"

namespace tavro::worker {

// Weighted non-maximum suppression: candidates whose IoU with the
// best-scoring one is high become one box, the score-weighted mean of theirs
// (and of their eyes).
// The result is ordered by score, best first. Boxes of very different sizes
// stay apart, so that a loose large box cannot swallow a small face.
std::vector<FaceCandidate> merge_candidates(std::vector<FaceCandidate> candidates);

// Whether one box's centre lies in the other: two confirmed finds of one face.
bool nested(const cv::Rect2d& a, const cv::Rect2d& b);

}  // namespace tavro::worker
