/*
 * Averages the image block by block while pulling its rows once, top to bottom, in bands of whole
 * output rows, so no block is split between two requests. Each output row adds its source rows
 * into one reused array of per-channel sums, then divides by the number of pixels really added. A
 * failed request drops the partly filled result, though earlier bands may already have been
 * reported.
 */
#include "worker/decode/vips/streamed_box_shrink.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "worker/decode/vips/vips_runtime.h"

namespace tavro::worker {
namespace {

// Source bytes pulled per region request.
constexpr double kBandBytes = 4e6;

}  // namespace

std::optional<cv::Mat> box_shrink_streamed(VipsImage* rgb, int factor, const RowsDecoded& rows_decoded) {
    const int width = vips_image_get_width(rgb);
    const int height = vips_image_get_height(rgb);
    factor = std::max(factor, 1);
    // Rounded up so that a partial block gets its own pixel: width 10 at factor 4 gives 3, the
    // last covering 2 columns.
    const int out_width = (width + factor - 1) / factor;
    const int out_height = (height + factor - 1) / factor;
    // Whole output rows per request, at least one.
    const int rows_per_band = std::max(
        1, static_cast<int>(kBandBytes / (static_cast<double>(factor) * width * 3.0)));

    GObjectPtr<VipsRegion> region(vips_region_new(rgb));
    if (!region) return std::nullopt;
    cv::Mat shrunk(out_height, out_width, CV_8UC3);
    // A block has no more pixels than `factor` full rows, which decode_working_image caps at 2^24,
    // so a sum stays within 255 * 2^24 and fits 32 bits.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(out_width) * 3);
    for (int band_top = 0; band_top < out_height; band_top += rows_per_band) {
        const int band_rows = std::min(rows_per_band, out_height - band_top);
        const int source_top = band_top * factor;
        VipsRect area{0, source_top, width, std::min(band_rows * factor, height - source_top)};
        if (vips_region_prepare(region.get(), &area)) return std::nullopt;
        for (int out_y = band_top; out_y < band_top + band_rows; ++out_y) {
            std::fill(sums.begin(), sums.end(), 0u);
            const int first = out_y * factor;
            const int rows = std::min(factor, height - first);
            for (int y = first; y < first + rows; ++y) {
                const auto* pixel = reinterpret_cast<const unsigned char*>(VIPS_REGION_ADDR(region.get(), 0, y));
                for (int x = 0; x < width; ++x, pixel += 3) {
                    std::uint32_t* sum = &sums[static_cast<std::size_t>(x / factor) * 3];
                    sum[0] += pixel[0];
                    sum[1] += pixel[1];
                    sum[2] += pixel[2];
                }
            }
            auto* out = shrunk.ptr<unsigned char>(out_y);
            for (int out_x = 0; out_x < out_width; ++out_x) {
                const std::uint32_t count =
                    static_cast<std::uint32_t>(rows * std::min(factor, width - out_x * factor));
                for (int c = 0; c < 3; ++c) {
                    const std::uint32_t sum = sums[static_cast<std::size_t>(out_x) * 3 + c];
                    // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives (7 +
                    // 2) / 4 = 2.
                    out[out_x * 3 + c] = static_cast<unsigned char>((sum + count / 2) / count);
                }
            }
        }
        if (rows_decoded) rows_decoded(shrunk, band_top + band_rows);
    }
    return shrunk;
}

}  // namespace tavro::worker
