#include "worker/faces/retinaface_decoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavro::worker {
namespace {

constexpr int kAnchors = 2;
constexpr int kValuesPerAnchor = 4;

// The square anchors' sides of a level, anchor 0 the larger (16 px times
// the model's scales 32 and 16, 8 and 4, 2 and 1).
std::array<double, kAnchors> anchor_sides(int stride) {
    switch (stride) {
    case 32: return {512, 256};
    case 16: return {128, 64};
    case 8: return {32, 16};
    default: throw std::invalid_argument("RetinaFace has no level of stride " + std::to_string(stride));
    }
}

bool planes_of(const cv::Mat& m, int planes, const cv::Mat& scores) {
    return m.dims == 4 && m.size[0] == 1 && m.size[1] == planes && m.size[2] == scores.size[2] &&
           m.size[3] == scores.size[3] && m.type() == CV_32F && m.isContinuous();
}

double iou(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double overlap = (a & b).area();
    return overlap > 0 ? overlap / (a.area() + b.area() - overlap) : 0.0;
}

}  // namespace

std::vector<FaceCandidate> decode_retinaface(const std::vector<RetinaFaceLevel>& levels, double min_probability) {
    // The softmax of two logits is the sigmoid of their difference, compared
    // here as a logit, which avoids an exp per anchor.
    const double min_logit = std::log(min_probability / (1.0 - min_probability));
    std::vector<FaceCandidate> faces;
    for (const RetinaFaceLevel& level : levels) {
        const std::array<double, kAnchors> sides = anchor_sides(level.stride);
        if (!planes_of(level.scores, 2 * kAnchors, level.scores) ||
            !planes_of(level.boxes, kAnchors * kValuesPerAnchor, level.scores) ||
            !planes_of(level.eyes, kAnchors * kValuesPerAnchor, level.scores))
            throw std::runtime_error("RetinaFace gave outputs of an unexpected shape");
        const int cols = level.scores.size[3];
        const std::size_t plane = static_cast<std::size_t>(level.scores.size[2]) * cols;
        const float* scores = level.scores.ptr<float>();
        const float* boxes = level.boxes.ptr<float>();
        const float* eyes = level.eyes.ptr<float>();
        for (int anchor = 0; anchor < kAnchors; ++anchor) {
            const double side = sides[anchor];
            // The eyes' regressors are in units of 0.1818 of the anchor's side
            // plus a pixel: on photos that puts them on the eyes, where the
            // side plus a pixel scatters them far beyond the face.
            const double eye_unit = side * 0.1818 + 1;
            for (std::size_t cell = 0; cell < plane; ++cell) {
                const double logit = static_cast<double>(scores[(kAnchors + anchor) * plane + cell]) -
                                     scores[anchor * plane + cell];
                if (!(logit >= min_logit)) continue;
                const auto box = [&](int k) {
                    return static_cast<double>(boxes[(anchor * kValuesPerAnchor + k) * plane + cell]);
                };
                const auto eye = [&](int k) {
                    return static_cast<double>(eyes[(anchor * kValuesPerAnchor + k) * plane + cell]);
                };
                // Anchor centres lie 7.5 px into their cell, as the model was trained.
                const double anchor_x = static_cast<double>(cell % cols) * level.stride + 7.5;
                const double anchor_y = static_cast<double>(cell / cols) * level.stride + 7.5;
                const double width = side * std::exp(box(2));
                const double height = side * std::exp(box(3));
                if (!std::isfinite(width) || !std::isfinite(height)) continue;
                const double centre_x = anchor_x + side * box(0);
                const double centre_y = anchor_y + side * box(1);
                faces.push_back({cv::Rect2d(centre_x - width / 2, centre_y - height / 2, width, height),
                                 1.0 / (1.0 + std::exp(-logit)),
                                 {anchor_x + eye_unit * eye(0), anchor_y + eye_unit * eye(1)},
                                 {anchor_x + eye_unit * eye(2), anchor_y + eye_unit * eye(3)}});
            }
        }
    }
    return faces;
}

std::vector<FaceCandidate> suppress_overlaps(std::vector<FaceCandidate> candidates, double max_iou) {
    // A stable order keeps equal scores in the order found.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FaceCandidate& a, const FaceCandidate& b) { return a.score > b.score; });
    std::vector<FaceCandidate> kept;
    for (const FaceCandidate& candidate : candidates) {
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const FaceCandidate& k) { return iou(k.box, candidate.box) > max_iou; }))
            kept.push_back(candidate);
    }
    return kept;
}

}  // namespace tavro::worker
