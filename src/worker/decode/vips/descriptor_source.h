// The image file of one call as libvips reads it.
#pragma once

#include <vips/vips.h>

#include "worker/decode/vips/vips_runtime.h"

namespace tavro::worker {

// The file behind `descriptor` (borrowed, a regular file) as a libvips
// source read from its start, or null when libvips cannot take it. libvips
// reads through a duplicate of the descriptor, which the source closes; the
// duplicate shares the file offset, so no two sources of one descriptor may
// be read at once.
GObjectPtr<VipsSource> open_vips_source(int descriptor);

}  // namespace tavro::worker
