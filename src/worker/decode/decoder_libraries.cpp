#include "worker/decode/decoder_libraries.h"

#include <vips/vips.h>

#include <opencv2/core.hpp>

#include <cstdlib>

#include "worker/decode/magick/magick_coders.h"
#include "worker/decode/vips/vips_loaders.h"

namespace tavro::worker {

bool start_decoding_libraries(const char* program) {
    // Images that libvips would otherwise decode into a temporary file
    // (random access to more than 100 MB) stay in memory: the worker opens
    // no file once it serves, and the pixel limits bound the size.
    setenv("VIPS_DISC_THRESHOLD", "64g", 1);
    // libvips loads every module in its module directory at start (PDF and
    // slide readers among them); it is pointed at none, and the modules of
    // the formats read here are loaded by name below.
    setenv("VIPSHOME", "/nonexistent/tavro-vision", 1);
    if (VIPS_INIT(program) != 0) return false;
    load_listed_vips_modules();
    // Before libvips' ImageMagick module first starts ImageMagick, which
    // would load every coder module it finds.
    restrict_imagemagick_coders(program);
    block_unlisted_vips_loaders();
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    cv::setNumThreads(1);
    return true;
}

}  // namespace tavro::worker
