/*
 * Tells JPEG sources apart and loads them in two passes: the header gives size and orientation,
 * which set the shrink and access mode of the second load. Turning and a final resample are then
 * chained onto that image.
 */
#include "platform/linux/vips/jpeg_shrink_on_load.h"

#include <algorithm>
#include <string_view>

namespace tavro::platform::linux_backend {
namespace {

int long_edge_of(VipsImage* image) { return std::max(vips_image_get_width(image), vips_image_get_height(image)); }

}  // namespace

bool holds_jpeg(VipsSource* source) {
    const char* loader = vips_foreign_find_load_source(source);
    if (!loader) {
        vips_error_clear();
        return false;
    }
    return std::string_view(loader) == "VipsForeignLoadJpegSource";
}

GObjectPtr<VipsImage> load_jpeg_shrunk(VipsSource* source, int long_edge, int given_orientation) {
    GObjectPtr<VipsImage> header(vips_image_new_from_source(source, "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
    if (!header) return nullptr;
    const int full_long_edge = long_edge_of(header.get());
    const int orientation = given_orientation ? given_orientation : vips_image_get_orientation(header.get());
    header.reset();
    // For 6000 pixels and a `long_edge` of 1600, 8 gives 750 and 4 gives 1500, both too small, so
    // 2 is used and 3000 is left to resample.
    int shrink = 8;
    while (shrink > 1 && (full_long_edge + shrink - 1) / shrink < long_edge) shrink /= 2;

    // Turning needs the pixels in any order; an upright image streams top to bottom.
    const VipsAccess access = orientation > 1 ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
    GObjectPtr<VipsImage> loaded(vips_image_new_from_source(source, "", "shrink", shrink, "access", access, "fail_on",
                                                            VIPS_FAIL_ON_ERROR, nullptr));
    if (!loaded) return nullptr;
    VipsImage* step = nullptr;
    if (given_orientation) {
        // Metadata may only be changed on an image nobody else holds, hence the copy; it keeps its
        // own reference to the loaded one.
        if (vips_copy(loaded.get(), &step, nullptr)) return nullptr;
        loaded.reset(step);
        vips_image_set_int(loaded.get(), VIPS_META_ORIENTATION, given_orientation);
    }
    // Turning swaps the edges at most, so the shrink chosen from the long edge still fits.
    if (vips_autorot(loaded.get(), &step, nullptr)) return nullptr;
    GObjectPtr<VipsImage> upright(step);
    // A JPEG already small enough is returned as it is, never enlarged.
    if (long_edge_of(upright.get()) <= long_edge) return upright;
    if (vips_thumbnail_image(upright.get(), &step, long_edge, "height", long_edge, "size", VIPS_SIZE_DOWN, nullptr))
        return nullptr;
    return GObjectPtr<VipsImage>(step);
}

}  // namespace tavro::platform::linux_backend
