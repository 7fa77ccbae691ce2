#include "worker/faces/hog_face_verifier.h"

#include <dlib/array2d.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <istream>
#include <limits>
#include <memory>
#include <streambuf>
#include <vector>

#include "worker/faces/embedded_hog_detector.h"
#include "worker/faces/hog_threshold.h"

namespace tavro::worker {
namespace {

constexpr double kFaceSide = 100.0;
constexpr double kCropToFace = 1.6;
const int kCropSide = static_cast<int>(std::lround(kFaceSide * kCropToFace));
constexpr double kLeastRollTurned = 15.0 * CV_PI / 180.0;

// The embedded bytes as a stream, read in place.
class EmbeddedBytes : public std::streambuf {
public:
    explicit EmbeddedBytes(std::span<const char> bytes) {
        char* begin = const_cast<char*>(bytes.data());  // only ever read
        setg(begin, begin, begin + bytes.size());
    }
};

// dlib's detector is read from its plain serialisation, embedded at build
// time (~2 ms; building it from dlib's own compressed copy takes ~160 ms);
// copying a read one takes ~0.12 ms. So it is read once, by whichever thread
// first needs it, and every verifier copies it. Never destroyed: a thread
// may still copy it while the process exits.
std::atomic<bool> detector_built{false};

const dlib::frontal_face_detector& built_detector() {
    static const auto* const detector = [] {
        EmbeddedBytes bytes(embedded_hog_detector());
        std::istream in(&bytes);
        auto read = std::make_unique<dlib::frontal_face_detector>();
        dlib::deserialize(*read, in);
        detector_built = true;
        return read.release();
    }();
    return *detector;
}

}  // namespace

cv::Mat upright_face_crop(const cv::Mat& rgb, const FaceCandidate& candidate) {
    const double face_side = std::max(candidate.box.width, candidate.box.height);
    const cv::Point2d centre(candidate.box.x + candidate.box.width / 2, candidate.box.y + candidate.box.height / 2);
    const cv::Point2d eye_line = candidate.second_eye - candidate.first_eye;
    double roll = eye_line.x == 0 && eye_line.y == 0 ? 0.0 : std::atan2(eye_line.y, eye_line.x);
    // The HOG detector takes small rolls as they are, and the eye line of a
    // turned head is a poor guess: only larger rolls are turned back.
    if (std::abs(roll) < kLeastRollTurned) roll = 0;

    // The square of the image that holds the turned crop, edges repeated past
    // the frame, and which of its pixels lie inside the frame.
    const double reach = face_side * kCropToFace * (std::abs(std::cos(roll)) + std::abs(std::sin(roll)));
    const int region_side = std::max(2, static_cast<int>(std::ceil(reach)) + 2);
    cv::Mat region;
    cv::getRectSubPix(rgb, {region_side, region_side}, centre, region);
    cv::Mat gray;
    cv::cvtColor(region, gray, cv::COLOR_RGB2GRAY);
    const double corner = (region_side - 1) / 2.0;
    const cv::Rect frame(static_cast<int>(std::lround(corner - centre.x)), static_cast<int>(std::lround(corner - centre.y)),
                         rgb.cols, rgb.rows);
    cv::Mat inside(gray.size(), CV_8U, cv::Scalar::all(0));
    inside(frame & cv::Rect({}, gray.size())).setTo(255);

    // Shrinking by area first keeps a large face's detail from aliasing in the turn.
    const double scale = kFaceSide / face_side;
    double turn_scale = scale;  // what the turn has left to scale
    if (scale < 1) {
        const int side = std::max(2, static_cast<int>(std::lround(region_side * scale)));
        cv::resize(gray, gray, {side, side}, 0, 0, cv::INTER_AREA);
        cv::resize(inside, inside, {side, side}, 0, 0, cv::INTER_NEAREST);
        turn_scale = scale * region_side / side;
    }
    // From crop pixels to region pixels: the crop's x axis runs along the eye line.
    const double c = std::cos(roll) / turn_scale;
    const double s = std::sin(roll) / turn_scale;
    const double half_crop = (kCropSide - 1) / 2.0;
    const double region_centre = (gray.cols - 1) / 2.0;
    const cv::Matx23d to_region(c, -s, region_centre - c * half_crop + s * half_crop,  //
                                s, c, region_centre - s * half_crop - c * half_crop);
    cv::Mat crop;
    cv::warpAffine(gray, crop, to_region, {kCropSide, kCropSide}, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    cv::warpAffine(inside, inside, to_region, {kCropSide, kCropSide}, cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // A face is nearly symmetric about its upright middle: where the frame
    // cut one side, the other side's mirror fills in better than the edge.
    for (int y = 0; y < kCropSide; ++y) {
        unsigned char* row = crop.ptr<unsigned char>(y);
        const unsigned char* in = inside.ptr<unsigned char>(y);
        for (int x = 0; x < kCropSide; ++x) {
            const int mirror = kCropSide - 1 - x;
            if (!in[x] && in[mirror]) row[x] = row[mirror];
        }
    }
    cv::equalizeHist(crop, crop);
    return crop;
}

void build_hog_detector() { built_detector(); }

bool hog_detector_built() { return detector_built; }

HogFaceVerifier::HogFaceVerifier() : detector_(built_detector()) {}

std::vector<dlib::rect_detection> HogFaceVerifier::faces_at_centre(const cv::Mat& rgb, const FaceCandidate& candidate,
                                                                    double adjust_threshold) {
    const cv::Mat crop = upright_face_crop(rgb, candidate);
    dlib::array2d<unsigned char> image(crop.rows, crop.cols);
    for (int row = 0; row < crop.rows; ++row) std::copy_n(crop.ptr<unsigned char>(row), crop.cols, &image[row][0]);

    // The candidate's centre, the crop's centre, must fall inside a HOG face.
    const dlib::dpoint expected((crop.cols - 1) / 2.0, (crop.rows - 1) / 2.0);
    std::vector<dlib::rect_detection> faces;
    detector_(image, faces, adjust_threshold);
    std::erase_if(faces,
                  [&](const dlib::rect_detection& face) { return !dlib::drectangle(face.rect).contains(expected); });
    return faces;
}

bool HogFaceVerifier::confirms(const cv::Mat& rgb, const FaceCandidate& candidate, double leniency) {
    const double face_side = std::max(candidate.box.width, candidate.box.height);
    if (!(face_side > 0) || rgb.empty()) return false;
    return !faces_at_centre(rgb, candidate, hog_threshold_adjust(face_side, candidate.score) - leniency).empty();
}

double HogFaceVerifier::margin(const cv::Mat& rgb, const FaceCandidate& candidate) {
    double best = -std::numeric_limits<double>::infinity();
    if (!(std::max(candidate.box.width, candidate.box.height) > 0) || rgb.empty()) return best;
    // A detection's confidence is its score less dlib's threshold.
    for (const dlib::rect_detection& face : faces_at_centre(rgb, candidate, kLowestHogMargin))
        best = std::max(best, face.detection_confidence);
    return best;
}

}  // namespace tavro::worker
