// A JPEG shrunk while it is decoded, in the DCT domain.
#pragma once

#include <vips/vips.h>

#include "platform/linux/vips/vips_runtime.h"

namespace tavro::platform::linux_backend {

bool holds_jpeg(VipsSource* source);

// The JPEG upright from its EXIF orientation, its long edge at most
// `long_edge`. The loader shrinks by the largest power of two that keeps the
// long edge at or above `long_edge` and only the rest is resampled: libvips'
// thumbnail stops the loader at about twice the wanted size, which doubles
// the decoding time. Pixels are decoded lazily, with fail_on=error; nullptr,
// with libvips' error set, when the header cannot be read. A non-zero
// `orientation` (EXIF 1-8) replaces the JPEG's own: a camera's preview takes
// the orientation of the RAW file that holds it.
GObjectPtr<VipsImage> load_jpeg_shrunk(VipsSource* source, int long_edge, int orientation = 0);

}  // namespace tavro::platform::linux_backend
