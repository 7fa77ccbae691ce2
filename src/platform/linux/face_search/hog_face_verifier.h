// Confirms network candidates with dlib's HOG frontal face detector, which
// rejects the animal faces that the network scores as high as human ones.
#pragma once

#include <dlib/image_processing/frontal_face_detector.h>
#include <opencv2/core.hpp>

namespace tavro::platform::linux_backend {

// Not safe to share between threads (building one takes ~0.3 s): each thread keeps its own.
class HogFaceVerifier {
public:
    HogFaceVerifier();

    // Whether a human face lies where `candidate` (pixels of `rgb`) says.
    bool confirms(const cv::Mat& rgb, const cv::Rect2d& candidate);

private:
    dlib::frontal_face_detector detector_;
};

}  // namespace tavro::platform::linux_backend
