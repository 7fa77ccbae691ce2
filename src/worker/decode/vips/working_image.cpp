#include "worker/decode/vips/working_image.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "worker/decode/vips/jpeg2000_levels.h"
#include "worker/decode/vips/jpeg_shrink_on_load.h"
#include "worker/decode/vips/descriptor_source.h"
#include "worker/decode/vips/streamed_box_shrink.h"
#include "worker/decode/vips/vips_runtime.h"

namespace tavro::worker {
namespace {

DecodedImage failure() {
    return {std::nullopt, vips_failure_reason()};
}

// Rows computed per region request: small enough for a search to start on the
// top of the image early, large enough to keep the requests few.
constexpr int kStripRows = 64;
// A strip of a strongly shrunk image pulls many source rows through the
// resampler at once; they are kept under this many bytes (a 20000-px
// panorama row is 60 KB).
constexpr double kStripSourceBytes = 8e6;

// Rows per strip for an image shrunk from `source_width` x `source_height` to `height` rows.
int strip_rows(int source_width, int source_height, int height) {
    const double source_rows_per_row = std::max(1.0, static_cast<double>(source_height) / std::max(1, height));
    const double rows = kStripSourceBytes / (source_rows_per_row * source_width * 3.0);
    return static_cast<int>(std::clamp(rows, 8.0, static_cast<double>(kStripRows)));
}

// Any colour space, band count or depth to three bands of 8-bit sRGB.
GObjectPtr<VipsImage> to_srgb_uchar(VipsImage* decoded) {
    VipsImage* step = nullptr;
    if (vips_colourspace(decoded, &step, VIPS_INTERPRETATION_sRGB, nullptr)) return nullptr;
    GObjectPtr<VipsImage> srgb(step);
    if (vips_image_get_bands(srgb.get()) > 3) {
        if (vips_extract_band(srgb.get(), &step, 0, "n", 3, nullptr)) return nullptr;
        srgb.reset(step);
    }
    if (vips_image_get_format(srgb.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast(srgb.get(), &step, VIPS_FORMAT_UCHAR, nullptr)) return nullptr;
        srgb.reset(step);
    }
    return srgb;
}

// The image as 8-bit sRGB pixels: decoding happens here, so this is where
// bad data fails.
DecodedImage to_rgb_pixels(VipsImage* decoded, const RowsDecoded& rows_decoded, int rows_per_strip = kStripRows) {
    GObjectPtr<VipsImage> srgb = to_srgb_uchar(decoded);
    if (!srgb) return failure();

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
    for (int top = 0; top < height; top += rows_per_strip) {
        VipsRect strip{0, top, width, std::min(rows_per_strip, height - top)};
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
// Loaders that stream rows top to bottom hold a few strips, not the image, so
// only time bounds them: a gigapixel (stitched panoramas) decodes in seconds.
constexpr std::int64_t kMaxStreamedPixels = std::int64_t{1} << 30;
// Interlaced PNG, progressive JPEG and HEIF make the loader hold the whole
// image (or all its DCT coefficients) before the first row comes out: a few
// hundred bytes claiming 16384 x 16384 took 600 MB. 8192 x 8192 still lets
// the 48-megapixel HEIF of a phone through.
constexpr std::int64_t kMaxWholeImagePixels = std::int64_t{1} << 26;
// The GIF loader keeps several full RGBA frames: a 45 KB GIF of 8192 x 8192
// took 880 MB. GIF photos are small; 4096 x 2048 is plenty.
constexpr std::int64_t kMaxGifPixels = std::int64_t{1} << 23;
// ImageMagick's formats (no source loader: libvips reads them from memory)
// are held whole at 16 bits per RGBA sample, 8 bytes a pixel, beside
// libvips' copy: 2^25 pixels is 256 + 100 MB.
constexpr std::int64_t kMaxMagickPixels = std::int64_t{1} << 25;
// JPEG 2000 is decoded from the smallest level at or above the working size,
// a tile at a time, and a file without tiles is one tile: 32-bit samples per
// component, 400 MB for 2^25 RGB pixels. A single-level 16384 x 16384 file of
// 744 KB took 1.9 GB.
constexpr std::int64_t kMaxJpeg2000LevelPixels = std::int64_t{1} << 25;
// A streamed panorama is shrunk in bands of `factor` whole rows; 2^24 pixels
// a band (48 MB) still takes a 150000-pixel-wide panorama. A 2.9 MB PNG of
// 1000000 x 1000 pixels wanted bands of 2 GB.
constexpr std::int64_t kMaxBandPixels = std::int64_t{1} << 24;

std::string too_large_reason(std::int64_t width, std::int64_t height, std::int64_t limit, const char* what) {
    return "the image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the " + std::to_string(limit) + " " + what;
}

// The loader's class name, such as VipsForeignLoadNsgifSource; empty when none takes the source.
std::string loader_of(VipsSource* source) {
    const char* loader = vips_foreign_find_load_source(source);
    if (loader == nullptr) vips_error_clear();
    return loader ? loader : "";
}

std::int64_t pixel_limit(VipsSource* source, VipsImage* header) {
    const std::string name = loader_of(source);
    if (name.empty()) return kMaxMagickPixels;
    if (name.find("gif") != std::string::npos) return kMaxGifPixels;
    if (name.find("Heif") != std::string::npos) return kMaxWholeImagePixels;
    int interlaced = 0;
    if (vips_image_get_typeof(header, "interlaced") != 0 && vips_image_get_int(header, "interlaced", &interlaced) != 0)
        vips_error_clear();
    if (interlaced) return kMaxWholeImagePixels;
    for (const char* streamed : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadTiff",
                                 "VipsForeignLoadWebp", "VipsForeignLoadJxl"}) {
        if (name.rfind(streamed, 0) == 0) return kMaxStreamedPixels;
    }
    return kMaxDecodedPixels;
}

// A TIFF with its reduced levels in sub-IFDs; the pages of a page pyramid are counted as pages.
bool has_levels(VipsImage* header) {
    int levels = 0;
    if (vips_image_get_typeof(header, "n-subifds") != 0 && vips_image_get_int(header, "n-subifds", &levels) != 0)
        vips_error_clear();
    return levels > 0;
}

// Striped or tiled TIFF and PNG come out row by row but cannot shrink while
// they decode.
bool shrinks_in_strips(VipsSource* source) {
    const std::string name = loader_of(source);
    return name.rfind("VipsForeignLoadTiff", 0) == 0 || name.rfind("VipsForeignLoadPng", 0) == 0;
}

// The pixels of the JPEG 2000 level decoded for `long_edge` (0: the full size).
std::int64_t jpeg2000_level_pixels(VipsSource* source, std::int64_t width, std::int64_t height, int long_edge) {
    int reduction = 0;
    const int levels = jpeg2000_levels(source);
    while (long_edge > 0 && reduction < levels && (std::max(width, height) >> (reduction + 1)) >= long_edge)
        ++reduction;
    const std::int64_t step = std::int64_t{1} << reduction;
    return ((width + step - 1) / step) * ((height + step - 1) / step);
}

// Why the file's first image is too large to decode for `long_edge` (0: at
// its full size), or nothing when it is not; reads the header only. A header
// libvips cannot read is left for the decoder to report.
std::optional<std::string> too_large(VipsSource* source, int long_edge) {
    GObjectPtr<VipsImage> header(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) {
        vips_error_clear();
        return std::nullopt;
    }
    const std::int64_t limit = pixel_limit(source, header.get());
    const std::int64_t width = vips_image_get_width(header.get());
    const std::int64_t height = vips_image_get_page_height(header.get());
    if (width * height > limit) return too_large_reason(width, height, limit, "this detector decodes from such a file");
    if (loader_of(source).rfind("VipsForeignLoadJp2k", 0) == 0 &&
        jpeg2000_level_pixels(source, width, height, long_edge) > kMaxJpeg2000LevelPixels)
        return too_large_reason(width, height, kMaxJpeg2000LevelPixels,
                                "this detector decodes from one level of a JPEG 2000 file");
    return std::nullopt;
}

}  // namespace

DecodedImage decode_working_image(int descriptor, int long_edge, const RowsDecoded& rows_decoded) {
    auto source = open_vips_source(descriptor);
    if (!source) return failure();
    if (auto refusal = too_large(source.get(), long_edge)) return {std::nullopt, std::move(*refusal)};
    if (holds_jpeg(source.get())) {
        if (auto decoded = decode_jpeg_shrunk(source.get(), long_edge, 0, rows_decoded)) return std::move(*decoded);
        GObjectPtr<VipsImage> shrunk = load_jpeg_shrunk(source.get(), long_edge);
        if (!shrunk) return failure();
        return to_rgb_pixels(shrunk.get(), rows_decoded);
    }
    GObjectPtr<VipsImage> header(
        vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) return failure();
    const int source_width = vips_image_get_width(header.get());
    const int source_height = vips_image_get_page_height(header.get());
    const bool small = std::max(source_width, source_height) <= long_edge;
    const bool panorama = std::int64_t{source_width} * source_height > kMaxWholeImagePixels &&
                          vips_image_get_n_pages(header.get()) == 1 && !has_levels(header.get()) &&
                          vips_image_get_orientation(header.get()) <= 1 && shrinks_in_strips(source.get());
    // Turning needs the pixels in any order; an upright image streams top to bottom.
    const VipsAccess access = vips_image_get_orientation(header.get()) > 1 ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
    header.reset();
    // ImageMagick's formats have no source loader: libvips reads them from
    // the mapped file, whole, and its thumbnail cannot take them.
    const bool read_from_memory = loader_of(source.get()).empty();
    VipsImage* step = nullptr;
    if (small || read_from_memory) {
        // At its own size; libvips' thumbnail with size=down would take the
        // smallest level of a pyramid (JPEG 2000, pyramidal TIFF) instead.
        GObjectPtr<VipsImage> loaded(
            vips_image_new_from_source(source.get(), "", "access", access, "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
        if (!loaded) return failure();
        // ImageMagick gives its rows top to bottom already and reports the
        // file's row order (a TGA's bottom-left origin) as an orientation.
        if (read_from_memory) {
            if (vips_copy(loaded.get(), &step, nullptr)) return failure();
            vips_image_remove(step, VIPS_META_ORIENTATION);  // or the thumbnail below would turn it
        } else if (vips_autorot(loaded.get(), &step, nullptr)) {
            return failure();
        }
        GObjectPtr<VipsImage> upright(step);
        if (!small) {
            if (vips_thumbnail_image(upright.get(), &step, long_edge, "height", long_edge, "size", VIPS_SIZE_DOWN,
                                     nullptr))
                return failure();
            upright.reset(step);
        }
        return to_rgb_pixels(upright.get(), rows_decoded);
    }
    if (panorama) {
        const int factor = (std::max(source_width, source_height) + long_edge - 1) / long_edge;
        const std::int64_t band = std::int64_t{std::min(factor, source_height)} * source_width;
        if (band > kMaxBandPixels)
            return {std::nullopt, too_large_reason(source_width, source_height, kMaxBandPixels,
                                                   "this detector shrinks a band of rows at a time")};
        // Shrunk here as the rows stream in: libvips' own shrink and resize
        // held ~130 MB of buffers for a 20000 x 15000 TIFF.
        GObjectPtr<VipsImage> loaded(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                                "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
        if (!loaded) return failure();
        GObjectPtr<VipsImage> srgb = to_srgb_uchar(loaded.get());
        if (!srgb) return failure();
        std::optional<cv::Mat> shrunk = box_shrink_streamed(srgb.get(), factor, rows_decoded);
        if (!shrunk) return failure();
        return {std::move(*shrunk), {}};
    }
    // The thumbnail lets the loader shrink while decoding (a pyramid from the
    // level at or above the wanted size) and turns the image upright from its
    // EXIF orientation. The loader gets fail_on through the option string:
    // libvips 8.14's thumbnail takes a fail_on argument of its own but does
    // not pass it on.
    if (vips_thumbnail_source(source.get(), &step, long_edge, "height", long_edge, "option_string", "fail_on=error",
                              nullptr))
        return failure();
    GObjectPtr<VipsImage> thumbnail(step);
    return to_rgb_pixels(thumbnail.get(), rows_decoded,
                         strip_rows(source_width, source_height, vips_image_get_height(thumbnail.get())));
}

std::optional<DecodedImage> decode_jpeg_in_memory(const void* data, std::size_t size, int long_edge,
                                                  int orientation, const RowsDecoded& rows_decoded) {
    GObjectPtr<VipsSource> source(vips_source_new_from_memory(data, size));
    if (!source || loader_of(source.get()) != "VipsForeignLoadJpegSource") {
        vips_error_clear();
        return std::nullopt;
    }
    if (too_large(source.get(), long_edge)) return std::nullopt;
    if (auto decoded = decode_jpeg_shrunk(source.get(), long_edge, std::clamp(orientation, 1, 8), rows_decoded))
        return decoded;
    GObjectPtr<VipsImage> shrunk = load_jpeg_shrunk(source.get(), long_edge, std::clamp(orientation, 1, 8));
    if (!shrunk) {
        vips_error_clear();
        return std::nullopt;
    }
    return to_rgb_pixels(shrunk.get(), rows_decoded);
}

DecodedImage decode_full_image(int descriptor) {
    auto source = open_vips_source(descriptor);
    if (!source) return failure();
    if (auto refusal = too_large(source.get(), 0)) return {std::nullopt, std::move(*refusal)};
    GObjectPtr<VipsImage> loaded(vips_image_new_from_source(source.get(), "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
    VipsImage* step = nullptr;
    if (!loaded || vips_autorot(loaded.get(), &step, nullptr)) return failure();
    GObjectPtr<VipsImage> upright(step);
    return to_rgb_pixels(upright.get(), nullptr);
}

}  // namespace tavro::worker
