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

// merge_candidates on the candidates from `strong_score` up, then on the
// others apart, so that the stronger keep their boxes; a weaker merged one is
// kept, after the stronger, only where it is not a second, looser find of a
// stronger one (nested in it, or sharing more than a quarter of its box).
std::vector<FaceCandidate> merge_candidates_in_two_tiers(std::vector<FaceCandidate> candidates, double strong_score);

// Whether one box's centre lies in the other: two confirmed finds of one face.
bool nested(const cv::Rect2d& a, const cv::Rect2d& b);

}  // namespace tavro::worker
