// A face proposed by the network, before it is confirmed.
#pragma once

#include <opencv2/core.hpp>

namespace tavro::worker {

// Faces whose box is smaller than this (its longer side, in pixels of the
// image searched) have too few pixels for the HOG check to be sure: it lets
// them through at a lower threshold, and the network's score must carry them.
constexpr double kSmallFaceSide = 45.0;

// Faces with their head and hair mostly score 0.7 to 0.97 at every size,
// the network's finds on stone, coins, fur or print mostly under 0.6: on
// the evaluation set's tuning half, 0.4 (and 0.25 for small boxes) let 7
// false faces through the HOG check. Small boxes get no lower score: the
// false faces among them scored up to 0.55.
constexpr double kHogCheckScore = 0.6;
// Candidates from this score up to kHogCheckScore go to the landmark model
// alone: its bar held on every faceless image's candidates down to here, and
// these brought more faces on the evaluation set's tuning half (cut ones).
constexpr double kLandmarkCheckScore = 0.5;

struct FaceCandidate {
    cv::Rect2d box;  // in the coordinates of whatever image it was found in
    double score = 0;
    // The network's eye keypoints, same coordinates: the eye on the image's
    // left of an upright face first. Their line gives the face's roll.
    cv::Point2d first_eye;
    cv::Point2d second_eye;
};

}  // namespace tavro::worker
