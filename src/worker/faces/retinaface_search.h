// RetinaFace over a whole image: tiles of a finer copy for small faces, one
// run over a coarse copy for large ones.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "worker/faces/detector_models.h"
#include "worker/faces/detector_workers.h"
#include "worker/faces/face_candidate.h"

namespace tavro::worker {

// The fine copy's long edge: faces of 1% of it are still 13 px, about the
// least the network finds. On the tuning halves 1504 found no more real faces
// than 1280, 1024 a tenth fewer.
constexpr int kRetinaFaceFineLongEdge = 1280;
// And its short edge at most this: two rows of tiles. A 4:3 photo's copy is
// then 1195x896, 6 tiles instead of 9.
constexpr int kRetinaFaceFineShortEdge = 896;
// Tiles of the fine copy overlap by this much, so that every face of up to
// this size lies whole in one; larger ones are the coarse run's.
constexpr int kRetinaFaceTileOverlap = 128;

// How a RetinaFace candidate is confirmed. A small one (under
// kSmallFaceSide) counts alone from kRetinaFaceSmallSureScore; any from
// kRetinaFaceCheckScore counts when the landmark model gives it
// kRetinaFaceWeakPresence, or when it is not small and HOG's margin over
// dlib's threshold reaches kRetinaFaceHogMargin; a larger one from
// kRetinaFaceSureScore needs only kRetinaFacePresence. Set on the tuning
// halves (the shared photos' and two seeds' sets): a small banister knob
// with hair behind it scored 0.935, small faceless candidates up to 0.82;
// from 0.5 faceless candidates reached a HOG margin of 0.19 (a leaf) and a
// presence of 0.97 (a dog), and a small one a margin of 0.33. The weaker
// presence bar is the one BlazeFace's weak finds have.
constexpr double kRetinaFaceSmallSureScore = 0.95;
constexpr double kRetinaFaceSureScore = 0.9;
constexpr double kRetinaFaceCheckScore = 0.5;
constexpr double kRetinaFaceHogMargin = 0.3;
constexpr double kRetinaFacePresence = 0.999;
constexpr double kRetinaFaceWeakPresence = 0.9998;

// The size of the fine copy of an image of `size`.
cv::Size retinaface_fine_size(const cv::Size& size);

// The tiles of an image of `size` (the fine copy): kRetinaFaceTile squares,
// or smaller where the image is, as few as overlap by kRetinaFaceTileOverlap,
// spread evenly from edge to edge.
std::vector<cv::Rect> lay_out_retinaface_tiles(const cv::Size& size);

// Candidates from kRetinaFaceMinProbability up in `rgb`'s pixels, best first,
// one per face after non-maximum suppression. The runs are spread over the
// workers.
std::vector<FaceCandidate> retinaface_search(const cv::Mat& rgb, DetectorModels& own, DetectorWorkers& workers);

}  // namespace tavro::worker
