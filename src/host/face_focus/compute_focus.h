// Reduces a list of face boxes to one focus point and a face count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tavro {

// A face rectangle as the detector reports it: normalized, origin bottom-left.
struct FaceBox {
    double x;
    double y;
    double width;
    double height;
};

// A point in 0..1, origin top-left.
struct FocusPoint {
    double x;
    double y;
};

struct Focus {
    std::int32_t face_count = 0;
    std::optional<FocusPoint> point;  // present exactly when face_count > 0
};

Focus compute_focus(std::span<const FaceBox> boxes);

}  // namespace tavro
