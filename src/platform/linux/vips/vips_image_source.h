// Image source on libvips: a file is an image source when a loader accepts it.
#pragma once

#include <optional>

namespace tavro::platform::linux_backend {

// The number of images (pages) in the file behind `descriptor` (borrowed):
// 0 when its loader cannot read the header, nothing when no loader takes it.
std::optional<int> count_vips_images(int descriptor);

}  // namespace tavro::platform::linux_backend
