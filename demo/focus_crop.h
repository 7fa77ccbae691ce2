// Smart crops as a photo application makes thumbnails: the largest crop of a
// given shape that fits the photo, centred on the focus point as far as the
// photo's edges allow.
#pragma once

namespace tavro::viewer {

struct CropRect {
    double x = 0, y = 0, width = 0, height = 0;  // in the photo's pixels
};

// `aspect` is the crop's width over its height; the focus point is
// normalized, origin top-left (the photo's centre where no face was found).
CropRect focus_crop(double photo_width, double photo_height, double aspect, double focus_x, double focus_y);

}  // namespace tavro::viewer
