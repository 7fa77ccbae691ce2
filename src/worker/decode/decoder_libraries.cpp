#include "worker/decode/decoder_libraries.h"

#include <vips/vips.h>

#include <opencv2/core.hpp>

#include <cstdlib>

namespace tavro::worker {

bool start_decoding_libraries(const char* program) {
    // Images that libvips would otherwise decode into a temporary file
    // (random access to more than 100 MB) stay in memory: the worker opens
    // no file once it serves, and the pixel limits bound the size.
    setenv("VIPS_DISC_THRESHOLD", "64g", 1);
    // The worker inherits the host's environment, and a VIPSHOME there names
    // the host's own libvips: this one finds its modules where it was installed.
    unsetenv("VIPSHOME");
    if (VIPS_INIT(program) != 0) return false;
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    cv::setNumThreads(1);
    return true;
}

}  // namespace tavro::worker
