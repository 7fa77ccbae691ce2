#include "worker/decode/bmp/bmp_header.h"

#include <cstdint>
#include <cstdlib>

namespace tavro::worker {
namespace {

// ImageMagick holds the whole image at 16 bits per RGBA sample beside the
// mapped file and libvips' copy, in memory only up to its policy's 256 MiB:
// 6144 x 4096 pixels, as for ImageMagick's other formats (working_image.cpp).
constexpr std::int64_t kMaxBmpPixels = std::int64_t{3} << 23;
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

std::optional<std::string> bmp_refusal(const OpenedFile& file) {
    const std::string head = file.head(34);
    if (head.size() < 26 || (little_endian(head, 14, 4) >= 40 && head.size() < 34))
        return "the BMP file ends inside its header";
    const BmpSize size = size_of(head);
    const std::int64_t limit = run_length_coded(head) ? kMaxRunLengthBmpPixels : kMaxBmpPixels;
    if (size.width * size.height > limit)
        return "the image is too large: " + std::to_string(size.width) + " x " + std::to_string(size.height) +
               " pixels, more than the " + std::to_string(limit) + " this detector decodes from such a file";
    return std::nullopt;
}

}  // namespace tavro::worker
