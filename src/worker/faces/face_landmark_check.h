// A second opinion on the network's candidates that the HOG check refuses
// (profiles, masked, dark and cut faces, which dlib's frontal detector does
// not see): the face-presence score of MediaPipe's face landmark model.
#pragma once

#include <opencv2/core.hpp>

#include "worker/faces/face_candidate.h"
#include "worker/faces/xnnpack_network.h"

namespace tavro::worker {

// The presence that takes a candidate the HOG check refused for a face. Set
// on the tuning halves: the candidates on faceless images (every one of the
// evaluation sets of seeds 12 and 13 and of the labelled photos) reached
// 0.99931 (an animal's face, which 0.999 let through) at the network's score
// of 0.5 and up. 0.9998 brought 16 of the 50 faces HOG missed on each set's
// tuning half, cut, rolled and small faces among them.
constexpr double kLandmarkFacePresence = 0.9998;
// From here up the presence vouches for a candidate to the HOG check, which
// then takes it at a lower threshold (kSupportedFaceLeniency).
constexpr double kLandmarkSupportPresence = 0.99;

// The model's input: the candidate's box enlarged by half, its eye line
// level, scaled to 192x192 RGB, the frame's edge repeated past it.
inline const cv::Size kLandmarkInput(192, 192);
cv::Mat landmark_input(const cv::Mat& rgb, const FaceCandidate& candidate);

// Not safe to share between threads: each thread keeps its own.
class FaceLandmarkCheck {
public:
    FaceLandmarkCheck();

    // The presence (0..1) of a face where `candidate` (pixels of `rgb`, 8-bit RGB) says.
    double presence(const cv::Mat& rgb, const FaceCandidate& candidate);

private:
    XnnpackNetwork network_;
};

}  // namespace tavro::worker
