#include "platform/linux/image_formats.h"

#include "platform/image_source.h"
#include "platform/linux/file/opened_file.h"
#include "platform/linux/libraw/raw_file.h"
#include "platform/linux/opencv/bmp_file.h"
#include "platform/linux/vips/vips_image_source.h"

namespace tavro::platform {
namespace linux_backend {
namespace {

class CountedImageSource final : public ImageSource {
public:
    explicit CountedImageSource(int count) : count_(count) {}
    int image_count() const override { return count_; }

private:
    int count_;
};

}  // namespace

// libraw goes first: a DNG is also a TIFF, which libvips would read as its
// small first image or as undeveloped grey; libraw refuses plain TIFFs.
DecodedImage decode_working_image_of_any_format(const std::filesystem::path& path, int long_edge,
                                                const RowsDecoded& rows_decoded) {
    if (auto raw = RawFile::open(path)) return raw->decode(long_edge, rows_decoded);
    if (auto file = OpenedFile::open(path); file && holds_bmp(*file))
        return decode_bmp(*file, long_edge, rows_decoded);
    return decode_working_image(path, long_edge, rows_decoded);
}

}  // namespace linux_backend

std::unique_ptr<ImageSource> open_image_source(const std::filesystem::path& path) {
    using namespace linux_backend;
    if (auto raw = RawFile::open(path)) return std::make_unique<CountedImageSource>(raw->image_count());
    if (auto file = OpenedFile::open(path); file && holds_bmp(*file)) return std::make_unique<CountedImageSource>(1);
    return open_vips_image_source(path);
}

}  // namespace tavro::platform
