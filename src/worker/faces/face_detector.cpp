// Face detector on libvips, the BlazeFace and RetinaFace networks on XNNPACK,
// dlib (HOG check) and the face landmark model (second opinion).
#include "worker/faces/face_detector.h"

#include <algorithm>
#include <exception>

#include "worker/faces/candidate_merging.h"
#include "worker/faces/detection_threads.h"
#include "worker/faces/detector_models.h"
#include "worker/faces/detector_workers.h"
#include "worker/faces/face_detector_naive.h"
#include "worker/faces/hog_threshold.h"
#include "worker/faces/retinaface_search.h"
#include "worker/faces/tiled_face_search.h"
#include "worker/decode/image_formats.h"

namespace tavro::worker {
namespace {

// Shrinking on load keeps decoding fast and memory small; faces of 2% of the
// long edge are still 30 px here. 1500 lets a 6000 px JPEG shrink by 4 in
// the DCT domain with no resampling after it.
constexpr int kWorkingLongEdge = 1500;

// Normalized to the image, origin at its bottom-left corner.
protocol::FaceBox normalized(const cv::Rect2d& box, const cv::Size& image) {
    const double width = image.width;
    const double height = image.height;
    return {box.x / width, (height - box.br().y) / height, box.width / width, box.height / height};
}

protocol::FaceSearchResult failed(const DecodedImage& decoded) { return {false, {}, decoded.error}; }

// Whether a BlazeFace candidate is a face: the weaker ones go to the
// landmark model alone; a stronger one HOG refuses counts if the landmark
// model is sure of it, or fairly sure and HOG at a lower threshold agrees.
bool blazeface_find_is_face(const cv::Mat& rgb, const FaceCandidate& candidate, DetectorModels& models) {
    HogFaceVerifier& verifier = models.verifier();
    const bool strong = candidate.score >= kHogCheckScore;
    if (strong && verifier.confirms(rgb, candidate)) return true;
    const double presence = models.landmarks().presence(rgb, candidate);
    return presence >= kLandmarkFacePresence || (strong && presence >= kLandmarkSupportPresence &&
                                                 verifier.confirms(rgb, candidate, kSupportedFaceLeniency));
}

// Whether a RetinaFace candidate is a face: a sure find that is small, or
// one that HOG or the landmark model also takes for one.
bool retinaface_find_is_face(const cv::Mat& rgb, const FaceCandidate& candidate, DetectorModels& models) {
    const bool small = std::max(candidate.box.width, candidate.box.height) < kSmallFaceSide;
    if (small && candidate.score >= kRetinaFaceSmallSureScore) return true;
    if (candidate.score < kRetinaFaceCheckScore) return false;
    // HOG is not sure of small crops (enlarged, they score lower and vary).
    if (!small && models.verifier().margin(rgb, candidate) >= kRetinaFaceHogMargin) return true;
    const bool sure = !small && candidate.score >= kRetinaFaceSureScore;
    return models.landmarks().presence(rgb, candidate) >= (sure ? kRetinaFacePresence : kRetinaFaceWeakPresence);
}

// The candidates that the checks confirm, one per face: RetinaFace's first,
// whose boxes hold the face alone, then BlazeFace's where RetinaFace has none
// (those are checked only then, to spare the checks of faces already found).
protocol::FaceSearchResult confirmed(const cv::Mat& rgb, const std::vector<FaceCandidate>& retinaface_finds,
                                     const std::vector<FaceCandidate>& blazeface_finds, DetectorModels& models,
                                     DetectorWorkers& workers) {
    std::vector<cv::Rect2d> kept;
    protocol::FaceSearchResult detection{true, {}, std::nullopt};
    // Every candidate of a network is checked at once, also those that a
    // better one may turn out to hold: side by side, the extra checks cost
    // no time. Then best score first, so that of two finds of one face the
    // better one stays.
    auto keep_confirmed = [&](const std::vector<FaceCandidate>& finds, auto is_face) {
        std::vector<const FaceCandidate*> open;
        for (const FaceCandidate& candidate : finds) {
            const bool seen = std::any_of(kept.begin(), kept.end(),
                                          [&](const cv::Rect2d& face) { return nested(face, candidate.box); });
            if (!seen) open.push_back(&candidate);
        }
        std::vector<char> human(open.size(), 0);
        workers.run_all(
            open.size(),
            [&](std::size_t i, DetectorModels& thread_models) { human[i] = is_face(*open[i], thread_models); },
            models);
        for (std::size_t i = 0; i < open.size(); ++i) {
            const FaceCandidate& candidate = *open[i];
            const bool seen = std::any_of(kept.begin(), kept.end(),
                                          [&](const cv::Rect2d& face) { return nested(face, candidate.box); });
            if (seen || !human[i]) continue;
            kept.push_back(candidate.box);
            // A face the frame cuts is reported as the part inside it.
            detection.faces.push_back(normalized(candidate.box & cv::Rect2d(0, 0, rgb.cols, rgb.rows), rgb.size()));
        }
    };
    keep_confirmed(retinaface_finds, [&](const FaceCandidate& c, DetectorModels& m) {
        return retinaface_find_is_face(rgb, c, m);
    });
    keep_confirmed(blazeface_finds, [&](const FaceCandidate& c, DetectorModels& m) {
        return blazeface_find_is_face(rgb, c, m);
    });
    return detection;
}

// Both networks' candidates on a complete image, confirmed.
protocol::FaceSearchResult confirmed(const cv::Mat& rgb, const std::vector<FaceCandidate>& blazeface_finds,
                                     DetectorModels& models, DetectorWorkers& workers) {
    return confirmed(rgb, retinaface_search(rgb, models, workers), blazeface_finds, models, workers);
}

// Runs a detection so that no exception leaves it.
template <typename Detect>
protocol::FaceSearchResult guarded(Detect detect) {
    try {
        return detect();
    } catch (const std::exception& e) {
        return {false, {}, std::string(e.what())};
    } catch (...) {
        return {false, {}, std::nullopt};
    }
}

}  // namespace

protocol::FaceSearchResult search_faces(int descriptor) {
    return guarded([&] {
        protocol::FaceSearchResult detection;
        DetectionThreads::shared().run([&](DetectorModels& models, DetectorWorkers& workers) {
            // The search starts on the upper tiles while the lower rows are
            // still being decoded: decoding is mostly one thread's work.
            TiledFaceSearch search(models, workers);
            const DecodedImage decoded = decode_working_image_of_any_format(
                descriptor, kWorkingLongEdge, [&](const cv::Mat& rgb, int rows) { search.rows_ready(rgb, rows); });
            detection = decoded.rgb ? confirmed(*decoded.rgb, search.finish(*decoded.rgb), models, workers)
                                    : failed(decoded);
        });
        return detection;
    });
}

protocol::FaceSearchResult search_faces_at_full_size(int descriptor) {
    return guarded([&] {
        protocol::FaceSearchResult detection;
        DetectionThreads::shared().run([&](DetectorModels& models, DetectorWorkers& workers) {
            const DecodedImage decoded = decode_full_image(descriptor);
            detection = decoded.rgb
                            ? confirmed(*decoded.rgb, search_faces(*decoded.rgb, models, workers), models, workers)
                            : failed(decoded);
        });
        return detection;
    });
}

}  // namespace tavro::worker
