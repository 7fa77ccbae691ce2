/*
 * Turns the raw score and box tensors of each grid level into one list of scored boxes. Each level
 * is checked for shape first, then its anchors are filtered by score, and only those that pass
 * have their boxes worked out. Overlapping boxes are not merged here, and the list follows level
 * and anchor order, not score.
 */
#include "platform/linux/face_search/blazeface_decoding.h"

#include <cmath>
#include <stdexcept>

namespace tavro::platform::linux_backend {

std::vector<FaceCandidate> decode_blazeface(const std::vector<BlazeFaceLevel>& levels, double min_score) {
    constexpr int kValuesPerAnchor = 16;
    // Scores are compared as logits, which avoids an exp per anchor.
    const double min_logit = std::log(min_score / (1.0 - min_score));
    std::vector<FaceCandidate> faces;
    for (const BlazeFaceLevel& level : levels) {
        const std::size_t anchors =
            static_cast<std::size_t>(level.grid_side) * level.grid_side * level.anchors_per_cell;
        // The loops below read through raw pointers, so size, float type and continuity must hold
        // first.
        if (level.scores.total() != anchors || level.regressors.total() != anchors * kValuesPerAnchor ||
            level.scores.type() != CV_32F || level.regressors.type() != CV_32F || !level.scores.isContinuous() ||
            !level.regressors.isContinuous())
            throw std::runtime_error("face model gave outputs of an unexpected shape");

        const float* scores = level.scores.ptr<float>();
        const float* regressors = level.regressors.ptr<float>();
        for (std::size_t i = 0; i < anchors; ++i) {
            if (scores[i] < min_logit) continue;
            // Anchors lie at the cell centres, row by row, all anchors of a cell together.
            const std::size_t cell = i / level.anchors_per_cell;
            // With side 16 and 2 anchors per cell, anchor 37 is in cell 18: column 2, row 1,
            // centre (0.15625, 0.09375).
            const double anchor_x = (static_cast<double>(cell % level.grid_side) + 0.5) / level.grid_side;
            const double anchor_y = (static_cast<double>(cell / level.grid_side) + 0.5) / level.grid_side;
            const float* r = regressors + i * kValuesPerAnchor;
            const double centre_x = anchor_x + r[0] / kBlazeFaceInputSide;
            const double centre_y = anchor_y + r[1] / kBlazeFaceInputSide;
            const double width = r[2] / kBlazeFaceInputSide;
            const double height = r[3] / kBlazeFaceInputSide;
            // Written as a negation so that NaN sizes are dropped too.
            if (!(width > 0) || !(height > 0)) continue;
            faces.push_back({cv::Rect2d(centre_x - width / 2, centre_y - height / 2, width, height),
                             1.0 / (1.0 + std::exp(-static_cast<double>(scores[i])))});
        }
    }
    return faces;
}

}  // namespace tavro::platform::linux_backend
