/*
 * Sizes the largest crop of the wanted shape, then slides it towards the focus point until an edge
 * stops it; a size or aspect of zero or less gives an empty crop.
 */
#include "focus_crop.h"

#include <algorithm>

namespace tavro::viewer {

CropRect focus_crop(double photo_width, double photo_height, double aspect, double focus_x, double focus_y) {
    CropRect crop;
    if (photo_width <= 0 || photo_height <= 0 || aspect <= 0) return crop;
    crop.width = std::min(photo_width, photo_height * aspect);
    crop.height = crop.width / aspect;
    // For a 300 x 200 photo, aspect 1 and focus_x = 0.9, x would be 170 but is held at 100.
    crop.x = std::clamp(focus_x * photo_width - crop.width / 2, 0.0, photo_width - crop.width);
    crop.y = std::clamp(focus_y * photo_height - crop.height / 2, 0.0, photo_height - crop.height);
    return crop;
}

}  // namespace tavro::viewer
