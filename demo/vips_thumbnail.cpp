/*
 * Decodes a photo with libvips, shrinks it and repacks it as a cairo surface. Each libvips step
 * yields a new image that replaces the previous one in an owning pointer, so an early return
 * releases what was made so far. The pixels are then copied to memory, and a loop writes them as
 * cairo's words.
 */
#include "vips_thumbnail.h"

#include <cstdint>

#include "vips_image.h"

namespace tavro::viewer {

namespace {

using ImagePtr = tavro::demo::VipsImagePtr;

constexpr int kLongestEdge = 1600;

}  // namespace

cairo_surface_t* vips_thumbnail_surface(const std::string& path) {
    VipsImage* raw = nullptr;
    const auto fail = [] {
        vips_error_clear();
        return nullptr;
    };
    // This only shrinks: 4000x3000 becomes 1600x1200, while 800x600 keeps its size.
    if (vips_thumbnail(path.c_str(), &raw, kLongestEdge, "size", VIPS_SIZE_DOWN, nullptr)) return fail();
    ImagePtr image(raw);
    if (vips_colourspace(image.get(), &raw, VIPS_INTERPRETATION_sRGB, nullptr)) return fail();
    // The new image holds its own reference to its input, so ours can be dropped.
    image.reset(raw);
    if (!vips_image_hasalpha(image.get())) {
        if (vips_addalpha(image.get(), &raw, nullptr)) return fail();
        image.reset(raw);
    }
    if (vips_cast_uchar(image.get(), &raw, nullptr)) return fail();
    image.reset(raw);
    ImagePtr memory(vips_image_copy_memory(image.get()));
    if (!memory || memory->Bands != 4) return fail();

    const int width = memory->Xsize, height = memory->Ysize;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* out = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // A memory image has no padding between rows, so `in` runs straight on while cairo's rows
    // follow its stride.
    const auto* in = static_cast<const unsigned char*>(VIPS_IMAGE_ADDR(memory.get(), 0, 0));
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out + y * stride);
        for (int x = 0; x < width; ++x, in += 4) {
            // cairo's ARGB32 is premultiplied, one native-endian word per pixel.
            const unsigned a = in[3];
            // Adding 127 rounds to nearest: c = 200 with a = 128 gives 25727 / 255 = 100.
            const auto premultiplied = [a](unsigned c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (premultiplied(in[0]) << 16) | (premultiplied(in[1]) << 8) | premultiplied(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

}  // namespace tavro::viewer
