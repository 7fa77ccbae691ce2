#include "worker/decode/opencv/bmp_file.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tavro::worker {
namespace {

// The decoder holds the file and the whole image: 2^25 pixels (8192 x 4096)
// is 128 MB of 32-bit file and 96 MB of decoded image at most.
constexpr std::int64_t kMaxBmpPixels = std::int64_t{1} << 25;
constexpr std::int64_t kMaxBmpBytes = kMaxBmpPixels * 4 + (1 << 20);
// Run-length data can leave most of an image unwritten (a delta or an early
// end of bitmap), so a tiny file covers any size: a 1080-byte RLE BMP took
// 365 MB. RLE BMPs are icons and screenshots; 2048 x 2048 is plenty.
constexpr std::int64_t kMaxRunLengthBmpPixels = std::int64_t{1} << 22;

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct BmpSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// BI_RLE8 and BI_RLE4 in the info header's compression field (an OS/2
// header of 12 bytes has none).
bool run_length_coded(const std::string& head) {
    if (little_endian(head, 14, 4) < 40) return false;
    const std::uint32_t compression = little_endian(head, 30, 4);
    return compression == 1 || compression == 2;
}

// Width and height from the info header; the height is negative for top-down rows.
BmpSize size_of(const std::string& head) {
    if (little_endian(head, 14, 4) == 12)
        return {little_endian(head, 18, 2), little_endian(head, 20, 2)};
    const auto width = static_cast<std::int32_t>(little_endian(head, 18, 4));
    const auto height = static_cast<std::int32_t>(little_endian(head, 22, 4));
    return {std::abs(std::int64_t{width}), std::abs(std::int64_t{height})};
}

}  // namespace

bool holds_bmp(const OpenedFile& file) {
    const std::string head = file.head(18);
    if (head.size() < 18 || head.compare(0, 2, "BM") != 0) return false;
    switch (little_endian(head, 14, 4)) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: return true;
        default: return false;
    }
}

DecodedImage decode_bmp(const OpenedFile& file, int long_edge, const RowsDecoded& rows_decoded) {
    const std::string head = file.head(34);
    if (head.size() < 26 || (little_endian(head, 14, 4) >= 40 && head.size() < 34))
        return {std::nullopt, "the BMP file ends inside its header"};
    const BmpSize size = size_of(head);
    const std::int64_t limit = run_length_coded(head) ? kMaxRunLengthBmpPixels : kMaxBmpPixels;
    if (size.width * size.height > limit)
        return {std::nullopt, "the image is too large: " + std::to_string(size.width) + " x " +
                                  std::to_string(size.height) + " pixels, more than the " + std::to_string(limit) +
                                  " this detector decodes from such a file"};
    const auto bytes = file.read_whole(kMaxBmpBytes);
    if (!bytes) return {std::nullopt, "the BMP file could not be read whole"};

    cv::Mat bgr;
    try {
        bgr = cv::imdecode(*bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        bgr.release();
    }
    if (bgr.empty()) return {std::nullopt, "OpenCV could not decode the BMP pixel data"};
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const int edge = std::max(rgb.cols, rgb.rows);
    if (edge > long_edge) {
        const double scale = static_cast<double>(long_edge) / edge;
        cv::Mat shrunk;
        cv::resize(rgb, shrunk, cv::Size(), scale, scale, cv::INTER_AREA);
        rgb = shrunk;
    }
    if (rows_decoded) rows_decoded(rgb, rgb.rows);
    return {std::move(rgb), {}};
}

}  // namespace tavro::worker
