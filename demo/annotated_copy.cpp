/*
 * Shrinks a photo to an sRGB picture without alpha, runs the worker's face search on the original
 * file, draws the results and saves a PNG. Boxes and focus point are fractions of the image, so
 * what was found on the full-size file lands correctly on the small canvas. Each libvips step
 * yields a new image that a smart pointer takes over, so an early return releases whatever was
 * made before it.
 */
#include "annotated_copy.h"

#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "worker/faces/face_detector.h"

namespace tavro::demo {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;

constexpr int kLongestEdge = 1200;

// Thickens the outline inwards: each pass moves one pixel in from every side, so width and height
// shrink by two and the outer edge stays on the box.
void draw_box(VipsImage* image, int left, int top, int width, int height, std::vector<double> ink, int thickness) {
    for (int t = 0; t < thickness; ++t) {
        vips_draw_rect(image, ink.data(), static_cast<int>(ink.size()), left + t, top + t, width - 2 * t,
                       height - 2 * t, nullptr);
    }
}

}  // namespace

bool write_annotated_copy(const std::string& input, const std::string& output, bool has_point, double focus_x,
                          double focus_y) {
    VipsImage* raw = nullptr;
    // size=down: a photo smaller than the limit keeps its own size.
    if (vips_thumbnail(input.c_str(), &raw, kLongestEdge, "size", VIPS_SIZE_DOWN, nullptr)) return false;
    ImagePtr thumb(raw);
    if (vips_colourspace(thumb.get(), &raw, VIPS_INTERPRETATION_sRGB, nullptr)) return false;
    ImagePtr srgb(raw);
    // The inks below hold three values, so a fourth, alpha band has to go first.
    if (vips_image_hasalpha(srgb.get())) {
        if (vips_flatten(srgb.get(), &raw, nullptr)) return false;
        srgb.reset(raw);
    }
    ImagePtr canvas(vips_image_copy_memory(srgb.get()));  // drawing needs pixels in memory
    if (!canvas) return false;
    const int w = canvas->Xsize, h = canvas->Ysize;
    // A longest edge of 1200 gives 4; one of 450 gives 1, raised to 2.
    const int thickness = std::max(2, std::max(w, h) / 300);

    // The worker's detector, run here on the file as the library hands it over.
    const int file = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    const auto detection = tavro::worker::search_faces(file);
    close(file);
    for (const auto& face : detection.faces) {
        const int left = static_cast<int>(face.x * w);
        // With y 0.5, height 0.25 and h 800, the top edge is at row 200.
        const int top = static_cast<int>((1.0 - face.y - face.height) * h);  // boxes have a bottom-left origin
        draw_box(canvas.get(), left, top, static_cast<int>(face.width * w), static_cast<int>(face.height * h),
                 {0, 255, 0}, thickness);
    }
    if (has_point) {
        std::vector<double> red = {255, 0, 0};
        vips_draw_circle(canvas.get(), red.data(), 3, static_cast<int>(focus_x * w), static_cast<int>(focus_y * h),
                         thickness * 4, "fill", TRUE, nullptr);
    }
    return vips_pngsave(canvas.get(), output.c_str(), nullptr) == 0;
}

}  // namespace tavro::demo
