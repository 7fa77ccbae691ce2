#include "worker/decode/image_formats.h"

#include "worker/decode/file/opened_file.h"
#include "worker/decode/libraw/raw_file.h"
#include "worker/decode/opencv/bmp_file.h"
#include "worker/decode/vips/vips_image_source.h"

namespace tavro::worker {

std::optional<int> count_images(int descriptor) {
    const auto file = OpenedFile::of(descriptor);
    // libvips maps the file it reads from memory, which an empty one cannot be.
    if (!file || file->size() == 0) return std::nullopt;
    if (auto raw = RawFile::open(*file)) return raw->image_count();
    if (holds_bmp(*file)) return 1;
    return count_vips_images(descriptor);
}

// libraw goes first: a DNG is also a TIFF, which libvips would read as its
// small first image or as undeveloped grey; libraw refuses plain TIFFs.
DecodedImage decode_working_image_of_any_format(int descriptor, int long_edge, const RowsDecoded& rows_decoded) {
    const auto file = OpenedFile::of(descriptor);
    if (!file) return {std::nullopt, "the file is not a regular file"};
    if (file->size() == 0) return {std::nullopt, "the file is empty"};
    if (auto raw = RawFile::open(*file)) return raw->decode(long_edge, rows_decoded);
    if (holds_bmp(*file)) return decode_bmp(*file, long_edge, rows_decoded);
    return decode_working_image(descriptor, long_edge, rows_decoded);
}

}  // namespace tavro::worker
