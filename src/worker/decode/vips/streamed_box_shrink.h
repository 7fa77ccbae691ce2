// Shrinking a very large image while it streams from its file.
#pragma once

#include <vips/vips.h>

#include <optional>

#include "worker/decode/vips/working_image.h"

namespace tavro::worker {

// Shrinks `rgb` (three 8-bit bands) by `factor` in both directions, each
// output pixel the mean of its factor x factor block (blocks at the right and
// bottom edges are what is left of the image). The rows are pulled top to
// bottom through one region on this thread, a band of a few megabytes at a
// time, so that no more of the image is held than that band and the loader's
// own buffers. `rows_decoded` is told of each band of finished rows. Nothing
// when the pixels cannot be decoded (libvips' error is set).
std::optional<cv::Mat> box_shrink_streamed(VipsImage* rgb, int factor, const RowsDecoded& rows_decoded);

}  // namespace tavro::worker
