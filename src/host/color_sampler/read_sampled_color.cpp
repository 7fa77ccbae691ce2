/*
 * Converts one picked colour to sRGB and to its component form and packs both sets of components
 * into one SampledColor.
 */
#include "host/color_sampler/read_sampled_color.h"

namespace tavro {

std::optional<SampledColor> read_sampled_color(const platform::Color& picked) {
    // Both conversions are made before either result is judged.
    const platform::ColorRef srgb = platform::color_in_srgb(picked);
    const platform::ColorRef component_form = platform::color_in_component_form(picked);

    platform::ColorRef native = srgb;
    // A component form in a grey or CMYK model has no red, green and blue to read, so native stays
    // srgb and both triples come out equal.
    if (component_form) {
        const platform::ColorSpaceRef space = platform::color_space_of(*component_form);
        if (platform::color_space_model(*space) == platform::kColorSpaceModelRgb) native = component_form;
    }
    // From here on native is set too, being srgb or a present component form.
    if (!srgb) return std::nullopt;

    const std::optional<std::string> name = platform::color_space_name(*platform::color_space_of(*native));
    const platform::RgbComponents native_rgb = platform::color_components(*native);
    const platform::RgbComponents srgb_rgb = platform::color_components(*srgb);
    return SampledColor{
        .native_red = native_rgb.red,
        .native_green = native_rgb.green,
        .native_blue = native_rgb.blue,
        .srgb_red = srgb_rgb.red,
        .srgb_green = srgb_rgb.green,
        .srgb_blue = srgb_rgb.blue,
        .color_space_name = name.value_or("?"),
    };
}

}  // namespace tavro
