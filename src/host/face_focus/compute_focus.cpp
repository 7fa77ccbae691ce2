#include "compute_focus.h"

#include <cmath>

namespace tavro {
namespace {

// Faces smaller than this share of the largest face do not pull the focus point.
constexpr double kWeightThreshold = 0.15;

double area(const FaceBox& box) { return box.width * box.height; }

// Lower bound first, so NaN becomes 0; then the upper bound.
double clamp_unit(double v) {
    if (!(v >= 0.0)) v = 0.0;
    if (v > 1.0) v = 1.0;
    return v;
}

}  // namespace

Focus compute_focus(std::span<const FaceBox> boxes) {
    double largest = 0.0;
    for (const FaceBox& box : boxes) {
        const double a = area(box);
        if (a > largest) largest = a;  // NaN and non-positive areas never win
    }
    if (!(largest > 0.0)) return {};

    const double threshold = largest * kWeightThreshold;
    double weight = 0.0, sum_x = 0.0, sum_y = 0.0;
    for (const FaceBox& box : boxes) {
        const double a = area(box);
        if (a < threshold) continue;  // inclusive threshold; NaN areas take part
        const double cx = box.x + box.width / 2;
        const double cy = box.y + box.height / 2;
        weight += a;
        sum_x += cx * a;
        sum_y += (1.0 - cy) * a;  // flip to a top-left origin before weighting
    }

    return {static_cast<std::int32_t>(boxes.size()),
            FocusPoint{clamp_unit(sum_x / weight), clamp_unit(sum_y / weight)}};
}

}  // namespace tavro
