// Turns a picked colour into the values the host's callback carries.
#pragma once

#include "host/platform/desktop_services.h"

#include <optional>
#include <string>

namespace tavro {

struct SampledColor {
    double native_red = 0;
    double native_green = 0;
    double native_blue = 0;
    double srgb_red = 0;
    double srgb_green = 0;
    double srgb_blue = 0;
    std::string color_space_name;  // UTF-8; "?" when the platform gives no name
};

// The colour in its own RGB space (or in sRGB when its component form is not
// RGB, or absent) and in sRGB; empty when it does not convert to sRGB.
// Components are passed on unclamped; alpha is not read.
std::optional<SampledColor> read_sampled_color(const platform::Color& picked);

}  // namespace tavro
