// Face detector on libvips, OpenCV's dnn (BlazeFace) and dlib (HOG check).
#include "platform/face_detector.h"

#include <opencv2/core/utils/logger.hpp>

#include <algorithm>
#include <exception>
#include <mutex>

#include "candidate_merging.h"
#include "detector_models.h"
#include "detector_workers.h"
#include "face_detector_naive.h"
#include "tiled_face_search.h"
#include "working_image.h"

namespace tavro::platform {
namespace {

using namespace linux_backend;

// Shrinking on load keeps decoding fast and memory small; faces of 2% of the
// long edge are still 30 px here. 1500 lets a 6000 px JPEG shrink by 4 in
// the DCT domain with no resampling after it.
constexpr int kWorkingLongEdge = 1500;

DetectorModels& models_of_this_thread() {
    static std::once_flag silence;
    std::call_once(silence, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
    thread_local DetectorModels models;
    return models;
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
    DetectorWorkers& workers = DetectorWorkers::shared();
    const std::vector<FaceCandidate> candidates = search_faces(rgb, models, workers);
    // Every candidate is checked at once, also those that a better one may
    // turn out to hold: side by side, the extra checks cost no time.
    std::vector<char> human(candidates.size(), 0);
    workers.run_all(
        candidates.size(),
        [&](std::size_t i, DetectorModels& thread_models) {
            human[i] = thread_models.verifier().confirms(rgb, candidates[i].box);
        },
        models);
    std::vector<cv::Rect2d> confirmed;
    FaceDetection detection{true, {}, std::nullopt};
    // Best score first, so that of two finds of one face the better one stays.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const FaceCandidate& candidate = candidates[i];
        const bool seen = std::any_of(confirmed.begin(), confirmed.end(),
                                      [&](const cv::Rect2d& face) { return nested(face, candidate.box); });
        if (seen || !human[i]) continue;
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
