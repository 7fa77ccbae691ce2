// Image files built to attack a decoder: false headers, extreme shapes, odd metadata.
#pragma once

#include <filesystem>
#include <string>

namespace tavro::test {

// A uniform grey image in the format that `out`'s suffix names.
void write_grey_image(const std::filesystem::path& out, int width, int height);

// A decompression bomb: a 1-bit PNG of width x height black pixels whose
// complete pixel data deflates to about a thousandth of its size.
void write_png_bomb(const std::filesystem::path& out, int width, int height);

// A small JPEG whose frame header claims width x height (at most 65535 each);
// the scan data is that of an 8 x 8 image, so it ends early. A progressive
// JPEG makes the decoder hold every coefficient of the image at once.
void write_jpeg_claiming(const std::filesystem::path& out, int width, int height, bool progressive);

// A JPEG 2000 codestream of a few dozen bytes whose header claims one tile of
// width x height grey pixels with no reduced levels, so that a decoder
// would decode it at full size; its tile holds no data.
void write_jpeg2000_claiming(const std::filesystem::path& out, int width, int height);

// A 1080-byte 8-bit RLE BMP claiming width x height: header, a 256-colour
// palette, then only the end-of-bitmap code.
void write_rle_bmp_claiming(const std::filesystem::path& out, int width, int height);

// A small GIF whose screen and frame claim width x height (at most 65535
// each); the frame's data is that of an 8 x 8 image.
void write_gif_claiming(const std::filesystem::path& out, int width, int height);

// A 64 x 64 grey JPEG with `payload` as an APP1 segment right after its start
// marker (at most 65533 bytes).
void write_jpeg_with_app1(const std::filesystem::path& out, const std::string& payload);

// An EXIF block of about `size` bytes: a well-formed one whose bulk is an
// image description, and one whose directory claims entries and offsets far
// outside the block.
std::string exif_with_long_description(std::size_t size);
std::string malformed_exif(std::size_t size);

}  // namespace tavro::test
