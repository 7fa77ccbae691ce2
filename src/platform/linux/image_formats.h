// Which library reads a file: libraw for camera RAW, OpenCV for BMP, libvips
// for the rest.
#pragma once

#include <filesystem>

#include "platform/linux/vips/working_image.h"

namespace tavro::platform::linux_backend {

// decode_working_image, from the decoder that reads the file's format.
DecodedImage decode_working_image_of_any_format(const std::filesystem::path& path, int long_edge,
                                                const RowsDecoded& rows_decoded = nullptr);

}  // namespace tavro::platform::linux_backend
