// The image a detector works on: decoded, upright, 8-bit RGB.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tavro::worker {

struct DecodedImage {
    std::optional<cv::Mat> rgb;  // CV_8UC3, EXIF orientation applied
    std::string error;           // libvips' text when rgb is empty
};

// Told, top to bottom as they are decoded, that rows [0, rows) of `rgb` hold
// their final pixels; `rgb` is the image that the decode returns.
using RowsDecoded = std::function<void(const cv::Mat& rgb, int rows)>;

// Decodes the file behind `descriptor` (borrowed) shrunk on load so that its long edge is at most
// `long_edge` pixels; smaller images keep their size. Pixel data that cannot
// be decoded is an error, never a partial image; so is an image whose header
// claims more pixels than can be decoded in bounded time and memory.
DecodedImage decode_working_image(int descriptor, int long_edge, const RowsDecoded& rows_decoded = nullptr);

// A JPEG held in memory (a camera's embedded preview), decoded as a JPEG file
// is, then turned upright by `orientation` (EXIF 1-8), which its container
// gives. Nothing when libvips reads no JPEG header in the bytes or the header
// claims more pixels than such a JPEG may have.
std::optional<DecodedImage> decode_jpeg_in_memory(const void* data, std::size_t size, int long_edge,
                                                  int orientation, const RowsDecoded& rows_decoded);

// Decodes the file at its full size, for comparing against the shrunk path.
DecodedImage decode_full_image(int descriptor);

}  // namespace tavro::worker
