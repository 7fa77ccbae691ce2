#include "platform/linux/x11/root_pixel_color.h"

#include "platform/linux/lcms/lcms_color.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_display_profile.h"

#include <X11/Xutil.h>

#include <bit>
#include <memory>
#include <optional>

namespace tavro::platform::linux_backend {
namespace {

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// One channel of a true-colour pixel, scaled from its mask's width to 0..1.
double channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    return static_cast<double>((pixel & mask) >> shift) / static_cast<double>(mask >> shift);
}

std::optional<RgbComponents> decode_pixel(Display* display, const XWindowAttributes& root, unsigned long pixel) {
    const Visual* visual = root.visual;
    if (visual->c_class == TrueColor) {
        return RgbComponents{channel(pixel, visual->red_mask), channel(pixel, visual->green_mask),
                             channel(pixel, visual->blue_mask)};
    }
    // Colour-mapped visuals: the colour map holds the pixel's colour.
    XColor color{};
    color.pixel = pixel;
    if (XQueryColor(display, root.colormap, &color) == 0) return std::nullopt;
    return RgbComponents{color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0};
}

}  // namespace

ColorRef read_root_pixel_color(Display* display, int root_x, int root_y) {
    const ::Window root = DefaultRootWindow(display);
    std::optional<RgbComponents> rgb;
    {
        X11ErrorScope errors(display);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, root, &attributes) == 0) return nullptr;
        const std::unique_ptr<XImage, ImageDestroyer> image(
            XGetImage(display, root, root_x, root_y, 1, 1, AllPlanes, ZPixmap));
        if (!image) return nullptr;
        rgb = decode_pixel(display, attributes, XGetPixel(image.get(), 0, 0));
        if (errors.error_seen()) return nullptr;
    }
    if (!rgb) return nullptr;
    return make_display_color(*rgb, read_display_profile(display, root_x, root_y));
}

}  // namespace tavro::platform::linux_backend
