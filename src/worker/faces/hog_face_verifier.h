// Confirms network candidates with dlib's HOG frontal face detector, which
// rejects the animal faces that the network scores as high as human ones.
#pragma once

#include <dlib/image_processing/frontal_face_detector.h>
#include <opencv2/core.hpp>

#include <vector>

#include "worker/faces/face_candidate.h"

namespace tavro::worker {

// The lowest margin() tells apart from none.
constexpr double kLowestHogMargin = -2.0;

// Not safe to share between threads: each thread keeps its own, a copy of
// the process's one built detector.
class HogFaceVerifier {
public:
    HogFaceVerifier();

    // Whether a human face lies where `candidate` (pixels of `rgb`) says;
    // `leniency` is taken off the threshold, for a candidate another check
    // vouches for.
    bool confirms(const cv::Mat& rgb, const FaceCandidate& candidate, double leniency = 0);

    // How far above dlib's own threshold the best HOG face around the
    // candidate's centre scores in the same crop (-infinity when none reaches
    // kLowestHogMargin): confirms() holds exactly when this reaches
    // hog_threshold_adjust(...) - leniency. For tuning that threshold.
    double margin(const cv::Mat& rgb, const FaceCandidate& candidate);

private:
    // dlib's faces in the candidate's upright crop that hold its centre, down
    // to `adjust_threshold` above dlib's threshold.
    std::vector<dlib::rect_detection> faces_at_centre(const cv::Mat& rgb, const FaceCandidate& candidate,
                                                      double adjust_threshold);

    dlib::frontal_face_detector detector_;
};

// Builds the process's one detector now, unless a thread has already; every
// verifier is a copy of it.
void build_hog_detector();
// Whether it is built, without waiting for a build under way.
bool hog_detector_built();

// The grey crop the check looks at: the candidate with context around it,
// turned so that its eye line is level, scaled so that the face is about
// 100 px (the HOG window finds faces of ~80 px and up), its contrast
// stretched, and where the crop reaches past the frame, filled out with the
// mirror of the face's other side (or the frame's edge repeated), so that a
// face the frame cuts keeps its shape.
cv::Mat upright_face_crop(const cv::Mat& rgb, const FaceCandidate& candidate);

}  // namespace tavro::worker
