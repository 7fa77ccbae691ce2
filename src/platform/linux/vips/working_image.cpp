#include "platform/linux/vips/working_image.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/linux/vips/jpeg_shrink_on_load.h"
#include "platform/linux/vips/private_file_source.h"
#include "platform/linux/vips/vips_runtime.h"

namespace tavro::platform::linux_backend {
namespace {

DecodedImage failure() {
    return {std::nullopt, vips_failure_reason()};
}

// Rows computed per region request: small enough for a search to start on the
// top of the image early, large enough to keep the requests few.
constexpr int kStripRows = 64;

// Any colour space, band count or depth to three bands of 8-bit sRGB, then the
// pixels themselves: decoding happens here, so this is where bad data fails.
DecodedImage to_rgb_pixels(VipsImage* decoded, const RowsDecoded& rows_decoded) {
    VipsImage* step = nullptr;
    if (call_uncached("colourspace", &step, "in", decoded, "space", VIPS_INTERPRETATION_sRGB, nullptr))
        return failure();
    GObjectPtr<VipsImage> srgb(step);

    if (vips_image_get_bands(srgb.get()) > 3) {
        if (call_uncached("extract_band", &step, "in", srgb.get(), "band", 0, "n", 3, nullptr)) return failure();
        srgb.reset(step);
    }
    if (vips_image_get_format(srgb.get()) != VIPS_FORMAT_UCHAR) {
        if (call_uncached("cast", &step, "in", srgb.get(), "format", VIPS_FORMAT_UCHAR, nullptr)) return failure();
        srgb.reset(step);
    }

    // The pixels are computed on this thread through one region, strip by
    // strip from the top. libvips' thread pool (behind
    // vips_image_write_to_memory) can lose a decode error in 8.14 and hand
    // back an image as if it had decoded.
    const int width = vips_image_get_width(srgb.get());
    const int height = vips_image_get_height(srgb.get());
    GObjectPtr<VipsRegion> region(vips_region_new(srgb.get()));
    if (!region) return failure();

    cv::Mat rgb(height, width, CV_8UC3);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    for (int top = 0; top < height; top += kStripRows) {
        VipsRect strip{0, top, width, std::min(kStripRows, height - top)};
        if (vips_region_prepare(region.get(), &strip)) return failure();
        for (int y = top; y < top + strip.height; ++y) {
            std::memcpy(rgb.ptr(y), VIPS_REGION_ADDR(region.get(), 0, y), row_bytes);
        }
        if (rows_decoded) rows_decoded(rgb, top + strip.height);
    }
    return {std::move(rgb), {}};
}

// Decoding time grows with the pixel count whatever the target size (a PNG
// cannot shrink on load), so a header that claims more than this is refused
// before any pixel is read: 16384 x 16384, well above the largest sensors.
constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 28;
// Interlaced PNG, progressive JPEG and HEIF make the loader hold the whole
// image (or all its DCT coefficients) before the first row comes out: a few
// hundred bytes claiming 16384 x 16384 took 600 MB. 8192 x 8192 still lets
// the 48-megapixel HEIF of a phone through.
constexpr std::int64_t kMaxWholeImagePixels = std::int64_t{1} << 26;
// The GIF loader keeps several full RGBA frames: a 45 KB GIF of 8192 x 8192
// took 880 MB. GIF photos are small; 4096 x 2048 is plenty.
constexpr std::int64_t kMaxGifPixels = std::int64_t{1} << 23;

std::int64_t pixel_limit(VipsSource* source, VipsImage* header) {
    const char* loader = vips_foreign_find_load_source(source);
    if (loader == nullptr) vips_error_clear();
    // The loader's class name, such as VipsForeignLoadNsgifSource.
    const std::string_view name = loader ? loader : "";
    if (name.find("gif") != std::string_view::npos) return kMaxGifPixels;
    if (name.find("Heif") != std::string_view::npos) return kMaxWholeImagePixels;
    int interlaced = 0;
    if (vips_image_get_typeof(header, "interlaced") != 0 && vips_image_get_int(header, "interlaced", &interlaced) != 0)
        vips_error_clear();
    return interlaced ? kMaxWholeImagePixels : kMaxDecodedPixels;
}

// Why the file's first image is too large to decode, or nothing when it is
// not; reads the header only. A header libvips cannot read is left for the
// decoder to report.
std::optional<std::string> too_large(VipsSource* source) {
    VipsImage* step = nullptr;
    const int loaded = load_uncached(source, &step, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    GObjectPtr<VipsImage> header(step);
    if (loaded != 0 || !header) {
        vips_error_clear();
        return std::nullopt;
    }
    const std::int64_t limit = pixel_limit(source, header.get());
    const std::int64_t width = vips_image_get_width(header.get());
    const std::int64_t height = vips_image_get_page_height(header.get());
    if (width * height <= limit) return std::nullopt;
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
           std::to_string(limit) + " this detector decodes from such a file";
}

}  // namespace

DecodedImage decode_working_image(const std::filesystem::path& path, int long_edge,
                                  const RowsDecoded& rows_decoded) {
    auto source = open_vips_source(path.string());
    if (!source) return failure();
    if (auto refusal = too_large(source.get())) return {std::nullopt, std::move(*refusal)};
    if (holds_jpeg(source.get())) {
        GObjectPtr<VipsImage> shrunk = load_jpeg_shrunk(source.get(), long_edge);
        if (!shrunk) return failure();
        return to_rgb_pixels(shrunk.get(), rows_decoded);
    }
    VipsImage* step = nullptr;
    // The thumbnail lets the loader shrink while decoding (JPEG in the DCT
    // domain) and turns the image upright from its EXIF orientation.
    // The loader gets fail_on through the option string: libvips 8.14's
    // thumbnail takes a fail_on argument of its own but does not pass it on.
    if (call_uncached("thumbnail_source", &step, "source", source.get(), "width", long_edge, "height", long_edge,
                      "size", VIPS_SIZE_DOWN, "option_string", "fail_on=error", nullptr))
        return failure();
    GObjectPtr<VipsImage> thumbnail(step);
    return to_rgb_pixels(thumbnail.get(), rows_decoded);
}

DecodedImage decode_full_image(const std::filesystem::path& path) {
    auto source = open_vips_source(path.string());
    if (!source) return failure();
    if (auto refusal = too_large(source.get())) return {std::nullopt, std::move(*refusal)};
    VipsImage* step = nullptr;
    if (load_uncached(source.get(), &step, "fail_on", VIPS_FAIL_ON_ERROR, nullptr)) return failure();
    GObjectPtr<VipsImage> loaded(step);
    if (call_uncached("autorot", &step, "in", loaded.get(), nullptr)) return failure();
    GObjectPtr<VipsImage> upright(step);
    return to_rgb_pixels(upright.get(), nullptr);
}

}  // namespace tavro::platform::linux_backend
