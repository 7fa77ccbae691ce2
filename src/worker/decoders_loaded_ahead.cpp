#include "decoders_loaded_ahead.h"

#include <vips/vips.h>

#include <string>

#include "worker/decode/vips/vips_runtime.h"

namespace tavro::worker {
namespace {

constexpr int kSide = 4;

void put16(std::string& bytes, int value) {
    bytes += static_cast<char>((value >> 8) & 0xFF);
    bytes += static_cast<char>(value & 0xFF);
}

void put32(std::string& bytes, int value) {
    put16(bytes, value >> 16);
    put16(bytes, value & 0xFFFF);
}

// A flat, uncompressed 8-bit RGB PSD of grey pixels.
std::string tiny_psd() {
    std::string bytes = "8BPS";
    put16(bytes, 1);
    bytes += std::string(6, '\0');
    put16(bytes, 3);
    put32(bytes, kSide);
    put32(bytes, kSide);
    put16(bytes, 8);
    put16(bytes, 3);
    put32(bytes, 0);  // colour mode data
    put32(bytes, 0);  // image resources
    put32(bytes, 0);  // layers and masks
    put16(bytes, 0);  // raw planes
    bytes += std::string(3 * kSide * kSide, '\x80');
    return bytes;
}

// An uncompressed 24-bit TGA of grey pixels.
std::string tiny_tga() {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = kSide;
    bytes[14] = kSide;
    bytes[16] = 24;
    bytes += std::string(3 * kSide * kSide, '\x80');
    return bytes;
}

void decode(const std::string& bytes) {
    const GObjectPtr<VipsImage> image(
        vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    double mean = 0;
    if (image) vips_avg(image.get(), &mean, nullptr);
    vips_error_clear();
}

}  // namespace

void load_decoders_ahead() {
    decode(tiny_psd());
    decode(tiny_tga());
}

}  // namespace tavro::worker
