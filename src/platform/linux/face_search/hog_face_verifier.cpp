#include "platform/linux/face_search/hog_face_verifier.h"

#include <dlib/array2d.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tavro::platform::linux_backend {
namespace {

// The detector's window finds faces of ~80 px and up; the crop is scaled so
// that the candidate is about this size, with context around it.
constexpr double kFaceSide = 100.0;
constexpr double kCropToFace = 1.6;

}  // namespace

HogFaceVerifier::HogFaceVerifier() : detector_(dlib::get_frontal_face_detector()) {}

bool HogFaceVerifier::confirms(const cv::Mat& rgb, const cv::Rect2d& candidate) {
    const double face_side = std::max(candidate.width, candidate.height);
    if (!(face_side > 0)) return false;
    const double crop_side = face_side * kCropToFace;
    const cv::Point2d centre(candidate.x + candidate.width / 2, candidate.y + candidate.height / 2);
    const cv::Rect wanted(static_cast<int>(std::floor(centre.x - crop_side / 2)),
                          static_cast<int>(std::floor(centre.y - crop_side / 2)),
                          static_cast<int>(std::ceil(crop_side)), static_cast<int>(std::ceil(crop_side)));
    const cv::Rect crop = wanted & cv::Rect(0, 0, rgb.cols, rgb.rows);
    if (crop.empty()) return false;

    const double scale = kFaceSide / face_side;
    const cv::Size scaled(std::max(1, static_cast<int>(std::lround(crop.width * scale))),
                          std::max(1, static_cast<int>(std::lround(crop.height * scale))));
    cv::Mat gray;
    cv::cvtColor(rgb(crop), gray, cv::COLOR_RGB2GRAY);
    cv::Mat resized;
    cv::resize(gray, resized, scaled, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);

    dlib::array2d<unsigned char> image(resized.rows, resized.cols);
    for (int row = 0; row < resized.rows; ++row)
        std::copy_n(resized.ptr<unsigned char>(row), resized.cols, &image[row][0]);

    // The candidate's centre, in the scaled crop, must fall inside a HOG face.
    const dlib::dpoint expected((centre.x - crop.x) * scale, (centre.y - crop.y) * scale);
    for (const dlib::rectangle& face : detector_(image)) {
        if (dlib::drectangle(face).contains(expected)) return true;
    }
    return false;
}

}  // namespace tavro::platform::linux_backend
