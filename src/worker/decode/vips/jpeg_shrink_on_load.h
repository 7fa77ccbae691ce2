// A JPEG shrunk while it is decoded, in the DCT domain.
#pragma once

#include <vips/vips.h>

#include <optional>

#include "worker/decode/vips/vips_runtime.h"
#include "worker/decode/vips/working_image.h"

namespace tavro::worker {

bool holds_jpeg(VipsSource* source);

// The JPEG decoded by libjpeg straight into 8-bit RGB, upright from its EXIF
// orientation, its long edge at most `long_edge`. libjpeg shrinks by the
// largest power of two (up to 8) that keeps the long edge at or above
// `long_edge` and only the rest is resampled; rows are handed on as they
// come when the image is upright. This is libjpeg's own cost: libvips'
// loader and pipeline added ~10-15 ms to a 6000 x 4000 JPEG's ~80 ms.
// Corrupt or truncated data is an error, as libvips' fail_on=error makes it.
// Nothing for JPEGs in CMYK or YCCK, which libjpeg gives no RGB for: those
// go through load_jpeg_shrunk. A non-zero `orientation` (EXIF 1-8) replaces
// the JPEG's own: a camera's preview takes the orientation of the RAW file
// that holds it. The source is read from its start.
std::optional<DecodedImage> decode_jpeg_shrunk(VipsSource* source, int long_edge, int orientation,
                                               const RowsDecoded& rows_decoded);

// The same through libvips, pixels decoded lazily, with fail_on=error;
// nullptr, with libvips' error set, when the header cannot be read.
// libvips' thumbnail would stop the loader at about twice the wanted size,
// which doubles the decoding time.
GObjectPtr<VipsImage> load_jpeg_shrunk(VipsSource* source, int long_edge, int orientation = 0);

}  // namespace tavro::worker
