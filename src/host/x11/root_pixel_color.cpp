/*
 * Reads one pixel of the root window from the X server and turns it into a colour tagged with the
 * display profile read for that position. The image reply's depth selects the pixel format used to
 * assemble the raw value, and its visual decides whether that value is split by channel masks or
 * looked up in the default colour map. A step that yields nothing ends the read with a null
 * ColorRef, so callers must check for one.
 */
#include "host/x11/root_pixel_color.h"

#include "host/lcms/lcms_color.h"
#include "host/x11/x11_display_profile.h"

#include <bit>
#include <cstdint>
#include <optional>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// One channel of a true-colour pixel, scaled from its mask's width to 0..1.
double channel(std::uint32_t pixel, std::uint32_t mask) {
    // An empty mask would give a shift of 32, undefined for a 32-bit value, and then a division by
    // zero.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    // With mask 0x07E0 the shift is 5 and the divisor 63, so pixel 0x0400 gives 32/63, about 0.51.
    return static_cast<double>((pixel & mask) >> shift) / static_cast<double>(mask >> shift);
}

const xcb_visualtype_t* find_visual(const xcb_screen_t& screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == id) return visuals.data;
        }
    }
    return nullptr;
}

int bits_per_pixel(const xcb_setup_t& setup, std::uint8_t depth) {
    for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem > 0; xcb_format_next(&formats)) {
        if (formats.data->depth == depth) return formats.data->bits_per_pixel;
    }
    // Zero makes first_pixel give up, since it needs at least one whole byte.
    return 0;
}

// The first pixel of a Z-format image, its bytes in the server's image byte
// order; none for pixels narrower than a byte or not whole bytes.
std::optional<std::uint32_t> first_pixel(const xcb_setup_t& setup, const xcb_get_image_reply_t& image) {
    const int bits = bits_per_pixel(setup, image.depth);
    const int bytes = bits / 8;
    if (bits % 8 != 0 || bytes < 1 || bytes > 4 || xcb_get_image_data_length(&image) < bytes) return std::nullopt;
    const std::uint8_t* data = xcb_get_image_data(&image);
    std::uint32_t pixel = 0;
    for (int i = 0; i < bytes; ++i) {
        // The most significant byte must come first: for four bytes sent least significant first,
        // the index runs 3, 2, 1, 0.
        const int index = setup.image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? bytes - 1 - i : i;
        pixel = (pixel << 8) | data[index];
    }
    // Padding bits above the depth are dropped: depth 24 in a 32-bit pixel keeps 0x00FFFFFF. Depth
    // 32 is left out because shifting by 32 would be undefined.
    if (image.depth < 32) pixel &= (std::uint32_t{1} << image.depth) - 1;
    return pixel;
}

std::optional<RgbComponents> decode_pixel(X11Connection& connection, const xcb_visualtype_t& visual,
                                          std::uint32_t pixel) {
    if (visual._class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        return RgbComponents{channel(pixel, visual.red_mask), channel(pixel, visual.green_mask),
                             channel(pixel, visual.blue_mask)};
    }
    // Colour-mapped visuals: the colour map holds the pixel's colour.
    const xcb_colormap_t colormap = connection.screen().default_colormap;
    const auto colors = connection.round_trip(
        [&](auto* c, auto** e) { return xcb_query_colors_reply(c, xcb_query_colors(c, colormap, 1, &pixel), e); });
    if (!colors || xcb_query_colors_colors_length(colors.get()) < 1) return std::nullopt;
    const xcb_rgb_t& rgb = *xcb_query_colors_colors(colors.get());
    return RgbComponents{rgb.red / 65535.0, rgb.green / 65535.0, rgb.blue / 65535.0};
}

}  // namespace

ColorRef read_root_pixel_color(X11Connection& connection, int root_x, int root_y) {
    const xcb_window_t root = connection.root();
    // The request carries 16-bit coordinates; without this check the casts below would wrap 40000
    // to -25536 and ask for another place.
    if (root_x < INT16_MIN || root_x > INT16_MAX || root_y < INT16_MIN || root_y > INT16_MAX) return nullptr;
    const auto image = connection.round_trip([&](auto* c, auto** e) {
        return xcb_get_image_reply(c,
                                   xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(root_x),
                                                 static_cast<std::int16_t>(root_y), 1, 1, ~0u),
                                   e);
    });
    if (!image) return nullptr;
    const xcb_visualtype_t* visual = find_visual(connection.screen(), image->visual);
    const std::optional<std::uint32_t> pixel = first_pixel(*xcb_get_setup(connection.get()), *image);
    if (visual == nullptr || !pixel) return nullptr;
    const std::optional<RgbComponents> rgb = decode_pixel(connection, *visual, *pixel);
    if (!rgb) return nullptr;
    return make_display_color(*rgb, read_display_profile(connection, root_x, root_y));
}

}  // namespace tavro::host
