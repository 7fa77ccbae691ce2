// Image source on libvips: a file is an image source when a loader reads its header.
#pragma once

#include <optional>

namespace tavro::worker {

// The number of images (pages) in the file behind `descriptor` (borrowed),
// or nothing when no loader reads its header.
std::optional<int> count_vips_images(int descriptor);

}  // namespace tavro::worker
