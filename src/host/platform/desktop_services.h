// Desktop services role: the sampler, the cursor, colours and colour spaces,
// the application's windows and the screens. The logic sees only the opaque
// types below; each backend (Linux, fakes) defines them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavro::platform {

class Sampler;
class Color;
class ColorSpace;
class Window;

using SamplerRef = std::shared_ptr<Sampler>;
using ColorRef = std::shared_ptr<const Color>;
using ColorSpaceRef = std::shared_ptr<const ColorSpace>;
using WindowRef = std::shared_ptr<const Window>;

// A point in the desktop space: origin at the bottom-left corner of the
// primary screen, y growing upward.
struct DesktopPoint {
    double x = 0;
    double y = 0;
};

// A rectangle in the same space: origin at its bottom-left corner.
struct DesktopRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct RgbComponents {
    double red = 0;
    double green = 0;
    double blue = 0;
};

inline constexpr int kColorSpaceModelRgb = 1;

// How a shown sampler ended: with the picked colour; without one because the
// user cancelled (a null colour); or unavailable, without one for a reason
// that is not the user's (no desktop to pick on, a picker that failed or
// gave up, a display server lost before the click).
struct Selection {
    Selection(ColorRef picked = nullptr) : color(std::move(picked)) {}
    Selection(std::nullptr_t) {}
    static Selection unavailable() {
        Selection selection;
        selection.is_unavailable = true;
        return selection;
    }

    ColorRef color;
    bool is_unavailable = false;
};

// Called once per shown sampler with how it ended, on a thread of the
// sampler's choosing.
using SelectionHandler = std::function<void(Selection)>;

// 1. A new sampler, owned by the caller.
SamplerRef create_sampler();
// 2. Returns at once; later calls `handler` exactly once.
void show_sampler(Sampler& sampler, SelectionHandler handler);
// 3. The cursor position now.
DesktopPoint cursor_position();
// 4. The colour converted to sRGB, or null.
ColorRef color_in_srgb(const Color& color);
// 5. The colour in component-based form, or null.
ColorRef color_in_component_form(const Color& color);
// 6. A colour's space, and that space's model (kColorSpaceModelRgb for RGB).
ColorSpaceRef color_space_of(const Color& color);
int color_space_model(const ColorSpace& space);
// 7. The space's display name, or none.
std::optional<std::string> color_space_name(const ColorSpace& space);
// 8. Red, green and blue of an RGB-model colour, unclamped.
RgbComponents color_components(const Color& color);
// 9. The application's own windows, frontmost first.
std::vector<WindowRef> application_windows();
// 10. A window's state.
bool window_is_visible(const Window& window);
bool window_is_miniaturized(const Window& window);
double window_alpha(const Window& window);
DesktopRect window_frame(const Window& window);
std::string window_class_name(const Window& window);
// 11. The screens' frames, primary first; possibly empty.
std::vector<DesktopRect> screen_frames();
// 12. The window server's number for a window.
std::uint32_t window_number(const Window& window);

}  // namespace tavro::platform
