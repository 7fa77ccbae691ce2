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
// Tiles of the fine copy overlap by this much, so that every face of up to
// this size lies whole in one; larger ones are the coarse run's.
constexpr int kRetinaFaceTileOverlap = 128;

// How sure a RetinaFace candidate must be: a small one (under
// kSmallFaceSide) alone, a larger one with HOG's margin over dlib's threshold
// or the landmark model's presence beside. Set on the tuning halves (the
// shared photos' and two seeds' sets): a small banister knob with hair behind
// it scored 0.935, small faceless candidates up to 0.82; larger ones reached
// 0.96 with HOG at 0.19 (a leaf), or 0.99 with a presence of 0.97.
constexpr double kRetinaFaceSmallSureScore = 0.95;
constexpr double kRetinaFaceSureScore = 0.9;
constexpr double kRetinaFaceHogMargin = 0.3;
constexpr double kRetinaFacePresence = 0.999;

// The tiles of an image of `size` (the fine copy): kRetinaFaceTile squares,
// or smaller where the image is, as few as overlap by kRetinaFaceTileOverlap,
// spread evenly from edge to edge.
std::vector<cv::Rect> lay_out_retinaface_tiles(const cv::Size& size);

// Candidates from kRetinaFaceMinProbability up in `rgb`'s pixels, best first,
// one per face after non-maximum suppression. The runs are spread over the
// workers.
std::vector<FaceCandidate> retinaface_search(const cv::Mat& rgb, DetectorModels& own, DetectorWorkers& workers);

}  // namespace tavro::worker
