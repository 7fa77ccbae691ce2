// How sure the HOG check must be of a network candidate: an amount added to
// dlib's own threshold, from the candidate's size and the network's score.
// Set on the tuning halves of the evaluation set (bench/make_face_eval_set.py).
#pragma once

#include "worker/faces/face_candidate.h"

namespace tavro::worker {

// Textures, print and animals that the network takes for faces reached
// +0.09 on the tuning halves of two sets (seeds 12 and 13), at network scores
// up to 0.84; up to +0.2 no face was lost there.
constexpr double kFaceAdjust = 0.2;
// A face the network is this sure of needs less of the check: objects it
// scored 0.9 and over reached -1.19 on the tuning half (seed 12), faces
// rolled by 30 degrees came as low as -0.42 to -0.72.
constexpr double kSureFaceScore = 0.9;
constexpr double kSureFaceAdjust = -0.5;
// Small faces' upscaled crops score lower, faces of 2-3% of the long edge
// often -0.2 to -0.3; the network's score (at least 0.6) carries them. Small
// false finds of that score reached -0.59 on the tuning halves.
constexpr double kSmallFaceAdjust = -0.3;

// How much less sure the check need be of a candidate that the landmark
// model gives a presence of kLandmarkSupportPresence (face_landmark_check.h):
// on the tuning halves, faceless images' candidates that passed so reached a
// presence of 0.70, and 11 faces came back; at 1.0 less, faceless ones
// reached 0.9993.
constexpr double kSupportedFaceLeniency = 0.5;

constexpr double hog_threshold_adjust(double face_side, double network_score) {
    if (face_side < kSmallFaceSide) return kSmallFaceAdjust;
    return network_score >= kSureFaceScore ? kSureFaceAdjust : kFaceAdjust;
}

}  // namespace tavro::worker
