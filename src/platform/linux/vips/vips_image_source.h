// Image source on libvips: a file is an image source when a loader accepts it.
#pragma once

#include "platform/image_source.h"

namespace tavro::platform::linux_backend {

std::unique_ptr<ImageSource> open_vips_image_source(const std::filesystem::path& path);

}  // namespace tavro::platform::linux_backend
