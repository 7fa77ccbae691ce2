#include "platform/linux/vips/vips_image_source.h"

#include "platform/linux/vips/descriptor_source.h"
#include "platform/linux/vips/vips_runtime.h"

namespace tavro::platform::linux_backend {

std::optional<int> count_vips_images(int descriptor) {
    auto source = open_vips_source(descriptor);
    if (!source) return std::nullopt;
    if (vips_foreign_find_load_source(source.get()) == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    // Reads the header only; a file whose loader cannot make sense of it holds no image.
    GObjectPtr<VipsImage> image(
        vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image) {
        vips_error_clear();
        return 0;
    }
    return vips_image_get_n_pages(image.get());
}

}  // namespace tavro::platform::linux_backend
