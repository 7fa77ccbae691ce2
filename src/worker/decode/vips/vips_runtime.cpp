/*
 * Both functions leave libvips' error buffer empty; one returns a fixed reason, the other copies
 * the text out before clearing.
 */
#include "worker/decode/vips/vips_runtime.h"

namespace tavro::worker {

std::string vips_failure_reason() {
    vips_error_clear();
    return "the image data is corrupt";
}

std::string take_vips_error() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace tavro::worker
