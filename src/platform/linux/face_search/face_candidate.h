// A face proposed by the network, before it is confirmed.
#pragma once

#include <opencv2/core.hpp>

namespace tavro::platform::linux_backend {

struct FaceCandidate {
    cv::Rect2d box;  // in the coordinates of whatever image it was found in
    double score = 0;
};

}  // namespace tavro::platform::linux_backend
