/*
 * Cuts a levelled, scaled crop around a candidate's centre, runs the network on it and turns its
 * first output into a probability. The crop passes through the network's own input buffer, which
 * each call overwrites.
 */
#include "worker/faces/face_landmark_check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "worker/faces/network_graph.h"

namespace tavro::worker {
namespace {

// The crop holds the box and half as much again: on the tuning halves 1.3
// found fewer faces, 1.7 and more let faceless candidates score higher.
constexpr double kCropToFace = 1.5;

}  // namespace

cv::Mat landmark_input(const cv::Mat& rgb, const FaceCandidate& candidate) {
    const double side = std::max(candidate.box.width, candidate.box.height) * kCropToFace;
    const cv::Point2d centre(candidate.box.x + candidate.box.width / 2, candidate.box.y + candidate.box.height / 2);
    const cv::Point2d eye_line = candidate.second_eye - candidate.first_eye;
    const double roll = eye_line.x == 0 && eye_line.y == 0 ? 0.0 : std::atan2(eye_line.y, eye_line.x) * 180 / CV_PI;
    // Turning by the eye line's angle levels it; a box of 64x48 gives side 96, so scale 2.
    cv::Mat to_crop = cv::getRotationMatrix2D(centre, roll, kLandmarkInput.width / side);
    // The rotation leaves the centre where it was in the image; this shift moves it to the crop's
    // middle.
    to_crop.at<double>(0, 2) += kLandmarkInput.width / 2.0 - centre.x;
    to_crop.at<double>(1, 2) += kLandmarkInput.height / 2.0 - centre.y;
    cv::Mat crop;
    cv::warpAffine(rgb, crop, to_crop, kLandmarkInput, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return crop;
}

FaceLandmarkCheck::FaceLandmarkCheck() : network_(face_landmark_graph(), kLandmarkInput) {}

double FaceLandmarkCheck::presence(const cv::Mat& rgb, const FaceCandidate& candidate) {
    // The negated comparison also refuses a NaN side, and a zero side would divide by zero in the
    // scale.
    if (rgb.empty() || rgb.type() != CV_8UC3 || !(std::max(candidate.box.width, candidate.box.height) > 0)) return 0;
    const cv::Mat crop = landmark_input(rgb, candidate);
    // NHWC floats in [0, 1].
    cv::Mat floats(kLandmarkInput, CV_32FC3, network_.input());
    // Size and type already match, so this writes into the network's buffer without reallocating.
    crop.convertTo(floats, CV_32FC3, 1.0 / 255);
    network_.run();
    // Sigmoid of the raw output: 0 gives 0.5, and 0.9998 takes about 8.5.
    return 1 / (1 + std::exp(-static_cast<double>(network_.output(0)[0])));
}

}  // namespace tavro::worker
