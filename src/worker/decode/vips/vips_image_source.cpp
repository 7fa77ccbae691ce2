#include "worker/decode/vips/vips_image_source.h"

#include "worker/decode/vips/descriptor_source.h"
#include "worker/decode/vips/vips_runtime.h"

namespace tavro::worker {

std::optional<int> count_vips_images(int descriptor) {
    auto source = open_vips_source(descriptor);
    if (!source) return std::nullopt;
    // Reads the header only. Formats that libvips reads only from memory
    // (ImageMagick's) have no source loader; libvips then maps the file and
    // asks its buffer loaders, so finding no source loader is not the answer.
    GObjectPtr<VipsImage> image(
        vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    return vips_image_get_n_pages(image.get());
}

}  // namespace tavro::worker
