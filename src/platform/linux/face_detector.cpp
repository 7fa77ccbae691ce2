// Face detector on libvips, OpenCV's dnn (BlazeFace) and dlib (HOG check).
#include "platform/face_detector.h"

#include <opencv2/core/utils/logger.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "blazeface_network.h"
#include "blazeface_workers.h"
#include "candidate_merging.h"
#include "face_detector_naive.h"
#include "hog_face_verifier.h"
#include "tiled_face_search.h"
#include "working_image.h"

namespace tavro::platform {
namespace {

using namespace linux_backend;

// Shrinking on load keeps decoding fast and memory small; faces of 2% of the
// long edge are still 30 px here. 1500 lets a 6000 px JPEG shrink by 4 in
// the DCT domain with no resampling after it.
constexpr int kWorkingLongEdge = 1500;

// Neither the network nor the HOG detector may be shared between threads, and
// both are costly to build, so each thread builds its own once.
struct DetectorModels {
    BlazeFaceNetwork network;
    HogFaceVerifier verifier;
};

DetectorModels& models_of_this_thread() {
    static std::once_flag silence;
    std::call_once(silence, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
    thread_local std::unique_ptr<DetectorModels> models;
    if (!models) models = std::make_unique<DetectorModels>();
    return *models;
}

// Normalized to the image, origin at its bottom-left corner.
FaceRect normalized(const cv::Rect2d& box, const cv::Size& image) {
    const double width = image.width;
    const double height = image.height;
    return {box.x / width, (height - box.br().y) / height, box.width / width, box.height / height};
}

FaceDetection detect_in(const DecodedImage& decoded) {
    if (!decoded.rgb) return {false, {}, decoded.error};
    const cv::Mat& rgb = *decoded.rgb;
    DetectorModels& models = models_of_this_thread();
    std::vector<cv::Rect2d> confirmed;
    FaceDetection detection{true, {}, std::nullopt};
    // Best score first, so that of two finds of one face the better one stays.
    for (const FaceCandidate& candidate : search_faces(rgb, models.network, BlazeFaceWorkers::shared())) {
        const bool seen = std::any_of(confirmed.begin(), confirmed.end(),
                                      [&](const cv::Rect2d& face) { return nested(face, candidate.box); });
        if (seen || !models.verifier.confirms(rgb, candidate.box)) continue;
        confirmed.push_back(candidate.box);
        detection.faces.push_back(normalized(candidate.box, rgb.size()));
    }
    return detection;
}

template <typename Decode>
FaceDetection guarded(Decode decode) {
    try {
        return detect_in(decode());
    } catch (const std::exception& e) {
        return {false, {}, std::string(e.what())};
    } catch (...) {
        return {false, {}, std::nullopt};
    }
}

}  // namespace

FaceDetection detect_faces(const std::filesystem::path& path) {
    return guarded([&] { return decode_working_image(path, kWorkingLongEdge); });
}

FaceDetection linux_backend::detect_faces_at_full_size(const std::filesystem::path& path) {
    return guarded([&] { return decode_full_image(path); });
}

}  // namespace tavro::platform
