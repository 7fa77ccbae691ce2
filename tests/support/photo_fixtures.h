// Photographers' files made inside the tests: DNGs written with libtiff in the
// layouts cameras use, BMPs written by hand, and pictures held as RGB bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::test {

// 8-bit RGB, rows top to bottom.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

RgbPicture read_rgb(const std::filesystem::path& file);
// Turned a quarter to the left: what a camera held in portrait stores, with EXIF orientation 6.
RgbPicture turned_left(const RgbPicture& picture);
// Saved with libvips in the format that `out`'s suffix names.
void save_picture(const RgbPicture& picture, const std::filesystem::path& out, const std::string& options = "");

enum class DngLayout {
    ThumbnailFirst,  // IFD 0 a 256-px thumbnail; the CFA raw and a full-size JPEG preview in sub-IFDs
    RawFirst,        // IFD 0 the CFA raw; a 256-px thumbnail in a sub-IFD
    Linear,          // IFD 0 demosaiced linear RGB (LinearRaw)
};

struct DngOptions {
    DngLayout layout = DngLayout::RawFirst;
    int bits = 12;               // sensor bits; uncompressed samples sit in 16-bit containers
    bool lossless_jpeg = false;  // 256 x 256 tiles of lossless JPEG (SOF3), as cameras store them
    int orientation = 1;         // EXIF orientation tag; `stored` is the picture as the sensor saw it
    std::string preview_jpeg;    // ThumbnailFirst: these bytes as the preview instead of the picture's JPEG
    int claimed_width = 0;       // non-zero: the raw's directory claims this size, its data stays the picture's
    int claimed_height = 0;
};

inline DngOptions dng(DngLayout layout, int bits = 12, bool lossless_jpeg = false, int orientation = 1) {
    DngOptions options;
    options.layout = layout;
    options.bits = bits;
    options.lossless_jpeg = lossless_jpeg;
    options.orientation = orientation;
    return options;
}

// `stored` is the picture before orientation: for orientation 6 pass turned_left(upright).
void write_dng(const RgbPicture& stored, const DngOptions& options, const std::filesystem::path& out);

// A width x height grey picture with the astronaut's face at (left, top),
// `face_width` wide, written by libvips as it computes it, strip by strip, so
// that no whole image is ever in memory. `out`'s suffix and options choose
// the format ("x.tif[compression=deflate]"). Returns the face's centre,
// normalized, origin top-left.
std::array<double, 2> write_streamed_panorama(const std::filesystem::path& out, const std::string& options,
                                              int width, int height, int left, int top, int face_width);

// A Windows BMP: version 3 (40-byte header, 24-bit BI_RGB, bottom-up) or
// version 5 (124-byte header, 32-bit BI_BITFIELDS with alpha, top-down).
void write_bmp(const RgbPicture& picture, int version, const std::filesystem::path& out);

}  // namespace tavro::test
