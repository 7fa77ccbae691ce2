// Scriptable desktop services for the unit tests: plain colours, colour
// spaces and windows that a test builds as values, and a process-wide desktop
// (cursor, windows, screens, samplers) that a test scripts and inspects.
#pragma once

#include "host/platform/desktop_services.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro::platform {

class ColorSpace {
public:
    int model = kColorSpaceModelRgb;
    std::optional<std::string> name;
};

// One form of a colour (its sRGB or its component-based form).
struct FakeColorForm {
    ColorSpaceRef space;
    RgbComponents components;
};

// Converting a fake colour yields a new colour made from the matching form;
// that new colour has no further forms of its own.
class Color {
public:
    ColorSpaceRef space;
    RgbComponents components;
    std::optional<FakeColorForm> srgb_form;
    std::optional<FakeColorForm> component_form;
};

class Window {
public:
    bool visible = true;
    bool miniaturized = false;
    double alpha = 1.0;
    DesktopRect frame;
    std::string class_name;
    std::uint32_t number = 0;
};

class Sampler {
public:
    ~Sampler();  // logs "release_sampler"
    int number = 0;  // 1 for the first sampler created since the last reset
};

}  // namespace tavro::platform

namespace tavro::fakes {

using platform::ColorRef;
using platform::ColorSpaceRef;
using platform::DesktopPoint;
using platform::DesktopRect;
using platform::RgbComponents;
using platform::SelectionHandler;
using platform::WindowRef;

ColorSpaceRef make_color_space(int model, std::optional<std::string> name);
ColorRef make_color(platform::Color color);
WindowRef make_window(platform::Window window);

// Forgets everything scripted and recorded: call at the start of each test.
void reset_desktop();

void set_cursor_position(DesktopPoint point);
void set_application_windows(std::vector<WindowRef> windows);
void set_screen_frames(std::vector<DesktopRect> frames);

int created_sampler_count();
int show_sampler_count();
// The number of the sampler last shown, 0 when none was shown.
int last_shown_sampler_number();
// The handler of the last show_sampler call (empty when none); a test calls
// it to play the user's pick or cancel.
SelectionHandler last_shown_handler();

// Names of the desktop-service operations called since the last reset, in
// call order ("create_sampler", "color_in_srgb", "color_space_model", ...),
// and "release_sampler" when a sampler is destroyed.
std::vector<std::string> call_log();

// From now on the operation of that name runs `thrower` right after it is
// logged, on every call, until the next reset; nothing else of it runs.
void make_operation_throw(std::string operation, std::function<void()> thrower);

}  // namespace tavro::fakes
