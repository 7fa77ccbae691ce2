// Image source on libvips: a file is an image source when a loader accepts it.
#include "platform/linux/vips/vips_image_source.h"

#include "platform/linux/posix/deferred_cancellation.h"
#include "platform/linux/vips/private_file_source.h"
#include "platform/linux/vips/vips_runtime.h"

namespace tavro::platform::linux_backend {
namespace {

class VipsImageSource final : public ImageSource {
public:
    explicit VipsImageSource(GObjectPtr<VipsSource> source) : source_(std::move(source)) {}

    int image_count() const override {
        const DeferredCancellation deferred;
        const VipsCallScope in_call;
        // Reads the header only; a file whose loader cannot make sense of it holds no image.
        GObjectPtr<VipsImage> image(
            vips_image_new_from_source(source_.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
        if (!image) {
            vips_error_clear();
            return 0;
        }
        return vips_image_get_n_pages(image.get());
    }

private:
    GObjectPtr<VipsSource> source_;
};

}  // namespace

std::unique_ptr<ImageSource> open_vips_image_source(const std::filesystem::path& path) {
    const DeferredCancellation deferred;
    const VipsCallScope in_call;
    auto source = open_vips_source(path.string());
    if (!source) return nullptr;
    if (vips_foreign_find_load_source(source.get()) == nullptr) {
        vips_error_clear();
        return nullptr;
    }
    return std::make_unique<VipsImageSource>(std::move(source));
}

}  // namespace tavro::platform::linux_backend
