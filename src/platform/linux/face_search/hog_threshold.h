// How sure the HOG check must be of a network candidate: an amount added to
// dlib's own threshold, from the candidate's size and the network's score.
// Set on the evaluation set's tuning half (bench/make_face_eval_set.py).
#pragma once

#include "platform/linux/face_search/face_candidate.h"

namespace tavro::platform::linux_backend {

// Textures and animals that the network takes for faces reached +0.06 on
// the tuning half, at network scores up to 0.84.
constexpr double kFaceAdjust = 0.1;
// A face the network is this sure of keeps dlib's own threshold: a face
// turned three-quarters, as in the bundled camera.png, scores 0.94 and +0.01.
constexpr double kSureFaceScore = 0.9;
// Small faces' upscaled crops score lower, faces of 2-3% of the long edge
// often -0.2 to -0.3; the network's score (at least 0.6) carries them, and no
// false face on the tuning half came near.
constexpr double kSmallFaceAdjust = -0.3;

constexpr double hog_threshold_adjust(double face_side, double network_score) {
    if (face_side < kSmallFaceSide) return kSmallFaceAdjust;
    return network_score >= kSureFaceScore ? 0.0 : kFaceAdjust;
}

}  // namespace tavro::platform::linux_backend
