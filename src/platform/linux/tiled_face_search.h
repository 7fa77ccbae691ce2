// BlazeFace over the whole image and over overlapping tiles, for small faces.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "detector_models.h"
#include "detector_workers.h"
#include "face_candidate.h"

namespace tavro::platform::linux_backend {

// Merged face candidates in `rgb` (8-bit RGB), boxes in its pixels, best
// score first; the network runs on the workers and on `own`, the calling
// thread's models. The whole image finds faces of about 1/16 of its long
// edge and up; tiles of 1/2 and 1/4 of the long edge bring that down to
// about 1/50 (tiers whose tiles would be smaller than the network's input
// are skipped).
std::vector<FaceCandidate> search_faces(const cv::Mat& rgb, DetectorModels& own, DetectorWorkers& workers);

}  // namespace tavro::platform::linux_backend
