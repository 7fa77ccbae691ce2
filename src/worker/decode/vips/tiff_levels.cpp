#include "worker/decode/vips/tiff_levels.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "worker/decode/vips/vips_runtime.h"

namespace tavro::worker {
namespace {

// libvips' own bound on a pyramid's levels, and the slack it allows a
// level's size against half the one before.
constexpr int kMaxLevels = 256;
constexpr std::int64_t kHalvingSlack = 5;

int int_field(VipsImage* image, const char* name) {
    int value = 0;
    if (vips_image_get_typeof(image, name) != 0 && vips_image_get_int(image, name, &value) != 0) vips_error_clear();
    return value;
}

// The size of one level: a page (`option` "page") or a sub-IFD ("subifd").
std::optional<TiffLevel> level_of(VipsSource* source, const char* option, int index) {
    GObjectPtr<VipsImage> level(
        vips_image_new_from_source(source, "", option, index, "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!level) {
        vips_error_clear();
        return std::nullopt;
    }
    return TiffLevel{vips_image_get_width(level.get()), vips_image_get_height(level.get())};
}

// The levels of a sub-IFD pyramid, the full size first; empty for none.
std::vector<TiffLevel> subifd_levels(VipsSource* source, VipsImage* header) {
    const int subifds = int_field(header, "n-subifds");
    if (subifds <= 0 || subifds >= kMaxLevels) return {};
    std::vector<TiffLevel> levels = {{vips_image_get_width(header), vips_image_get_page_height(header)}};
    for (int i = 0; i < subifds; ++i) {
        const auto level = level_of(source, "subifd", i);
        if (!level) return {};
        levels.push_back(*level);
    }
    return levels;
}

// The pages of a page pyramid, each half the one before; empty when the
// pages are no pyramid. Stops at the first page that is not a halving, so
// a file of many pages costs one more header.
std::vector<TiffLevel> page_levels(VipsSource* source, VipsImage* header) {
    const int pages = vips_image_get_n_pages(header);
    if (pages < 2 || pages > kMaxLevels) return {};
    std::vector<TiffLevel> levels = {{vips_image_get_width(header), vips_image_get_page_height(header)}};
    for (int i = 1; i < pages; ++i) {
        const auto level = level_of(source, "page", i);
        const TiffLevel& above = levels.back();
        if (!level || level->width < 2 || level->height < 2 ||
            std::abs(level->width - above.width / 2) > kHalvingSlack ||
            std::abs(level->height - above.height / 2) > kHalvingSlack)
            return {};
        levels.push_back(*level);
    }
    return levels;
}

}  // namespace

TiffLevel tiff_level_read(VipsSource* source, VipsImage* header, int long_edge) {
    std::vector<TiffLevel> levels = subifd_levels(source, header);
    if (levels.empty()) levels = page_levels(source, header);
    if (levels.empty()) return {vips_image_get_width(header), vips_image_get_page_height(header)};
    // From the smallest up, the first whose long edge reaches the working size.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        if (std::max(level->width, level->height) >= long_edge) return *level;
    }
    return levels.front();
}

}  // namespace tavro::worker
