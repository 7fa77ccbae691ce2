#include "worker/decode/vips/descriptor_source.h"

#include <unistd.h>

namespace tavro::worker {

GObjectPtr<VipsSource> open_vips_source(int descriptor) {
    // A source reads on from the descriptor's offset, which an earlier
    // source of the same descriptor left wherever it stopped.
    if (lseek(descriptor, 0, SEEK_SET) != 0) return nullptr;
    GObjectPtr<VipsSource> source(vips_source_new_from_descriptor(descriptor));
    if (!source) vips_error_clear();
    return source;
}

}  // namespace tavro::worker
