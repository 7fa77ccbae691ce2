// BMP files through OpenCV's own decoder (libvips reads BMP only through
// ImageMagick, which the library keeps out of the host).
#pragma once

#include "worker/decode/file/opened_file.h"
#include "worker/decode/vips/working_image.h"

namespace tavro::worker {

// A "BM" signature and one of the info-header sizes of Windows and OS/2 BMPs.
bool holds_bmp(const OpenedFile& file);

// Upright (bottom-up and top-down rows both), the long edge at most `long_edge`;
// rows are told once, all together.
DecodedImage decode_bmp(const OpenedFile& file, int long_edge, const RowsDecoded& rows_decoded);

}  // namespace tavro::worker
