// How many resolution levels a JPEG 2000 file stores below its full size,
// read from the codestream's main header. The decoder can start from any of
// them; a file without levels is decoded at its full size.
#pragma once

#include <vips/vips.h>

namespace tavro::worker {

// The decomposition levels of the main header's COD segment, for a raw
// codestream or one inside a JP2 file; 0 when none is found in the first
// 64 KB (the header comes first in both).
int jpeg2000_levels(VipsSource* source);

}  // namespace tavro::worker
