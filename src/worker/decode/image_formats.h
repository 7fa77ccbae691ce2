// Which library reads a file: libraw for camera RAW, OpenCV for BMP, libvips
// for the rest. The file is a descriptor (borrowed), never a path.
#pragma once

#include <optional>

#include "worker/decode/vips/working_image.h"

namespace tavro::worker {

// The image source role: the number of images in the file, or nothing when
// no decoder takes it as an image source.
std::optional<int> count_images(int descriptor);

// decode_working_image, from the decoder that reads the file's format.
DecodedImage decode_working_image_of_any_format(int descriptor, int long_edge,
                                                const RowsDecoded& rows_decoded = nullptr);

}  // namespace tavro::worker
