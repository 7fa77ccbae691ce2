/*
 * Turns each grid's score and regressor planes into boxes with two eye points, in input pixels.
 * The pass over a level's anchors and cells tests the logit first, so regressors are read only for
 * cells that reach the threshold. Results follow level, anchor and cell order, and one face may
 * give several candidates, since overlaps are not merged here.
 */
#include "worker/faces/blazeface_decoding.h"

#include <cmath>
#include <stdexcept>

namespace tavro::worker {

std::vector<FaceCandidate> decode_blazeface(const std::vector<BlazeFaceLevel>& levels, double min_score) {
    constexpr int kValuesPerAnchor = 16;
    // Scores are compared as logits, which avoids an exp per anchor.
    const double min_logit = std::log(min_score / (1.0 - min_score));
    std::vector<FaceCandidate> faces;
    for (const BlazeFaceLevel& level : levels) {
        const cv::Mat& s = level.scores;
        const cv::Mat& r = level.regressors;
        // The loops below index the raw floats by plane and cell, so a wrong shape, type or gap
        // between rows would make them read the wrong values. The dims tests come first because
        // the sizes up to size[3] are read after them.
        if (s.dims != 4 || r.dims != 4 || s.size[0] != 1 || s.size[1] != level.anchors_per_cell ||
            r.size[1] != level.anchors_per_cell * kValuesPerAnchor || r.size[2] != s.size[2] ||
            r.size[3] != s.size[3] || s.type() != CV_32F || r.type() != CV_32F || !s.isContinuous() ||
            !r.isContinuous())
            throw std::runtime_error("face model gave outputs of an unexpected shape");

        const int rows = s.size[2];
        const int cols = s.size[3];
        const std::size_t plane = static_cast<std::size_t>(rows) * cols;
        const float* scores = s.ptr<float>();
        const float* regressors = r.ptr<float>();
        for (int anchor = 0; anchor < level.anchors_per_cell; ++anchor) {
            for (std::size_t cell = 0; cell < plane; ++cell) {
                const float logit = scores[anchor * plane + cell];
                if (logit < min_logit) continue;
                // Anchors lie at the cell centres; regressor k of the anchor is plane anchor*16+k.
                const double anchor_x = (static_cast<double>(cell % cols) + 0.5) * level.stride;
                // With stride 16 and 8 columns, cell 10 is column 2 of row 1, so its anchor is at
                // (40, 24).
                const double anchor_y = (static_cast<double>(cell / cols) + 0.5) * level.stride;
                const auto value = [&](int k) {
                    return static_cast<double>(regressors[(anchor * kValuesPerAnchor + k) * plane + cell]);
                };
                const double width = value(2);
                const double height = value(3);
                // Written as negated tests so that a NaN size is dropped too.
                if (!(width > 0) || !(height > 0)) continue;
                const double centre_x = anchor_x + value(0);
                const double centre_y = anchor_y + value(1);
                faces.push_back({cv::Rect2d(centre_x - width / 2, centre_y - height / 2, width, height),
                                 1.0 / (1.0 + std::exp(-static_cast<double>(logit))),
                                 {anchor_x + value(4), anchor_y + value(5)},
                                 {anchor_x + value(6), anchor_y + value(7)}});
            }
        }
    }
    return faces;
}

}  // namespace tavro::worker
