// A face proposed by the network, before it is confirmed.
#pragma once

#include <opencv2/core.hpp>

namespace tavro::worker {

// Faces whose box is smaller than this (its longer side, in pixels of the
// image searched) have too few pixels for the HOG check to be sure: it lets
// them through at a lower threshold, and the network's score must carry them.
constexpr double kSmallFaceSide = 45.0;

struct FaceCandidate {
    cv::Rect2d box;  // in the coordinates of whatever image it was found in
    double score = 0;
    // The network's eye keypoints, same coordinates: the eye on the image's
    // left of an upright face first. Their line gives the face's roll.
    cv::Point2d first_eye;
    cv::Point2d second_eye;
};

}  // namespace tavro::worker
