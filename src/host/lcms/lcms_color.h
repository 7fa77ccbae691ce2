// Colours and colour spaces of the Linux backend: a colour is three channels
// in the space of an ICC profile (a display's, or lcms2's built-in sRGB),
// converted with lcms2.
#pragma once

#include "host/platform/desktop_services.h"

#include <optional>
#include <vector>

namespace tavro::platform {

class ColorSpace {
public:
    // The ICC profile's bytes; none for the built-in sRGB space.
    explicit ColorSpace(std::optional<std::vector<unsigned char>> icc_profile);

    const std::optional<std::vector<unsigned char>>& icc_profile() const { return icc_profile_; }

private:
    std::optional<std::vector<unsigned char>> icc_profile_;
};

// Red, green and blue in the space's encoding, unclamped. A grey space reads
// them as one grey value, their luma (Rec. 709 weights), which is the grey
// value itself when the three are equal.
class Color {
public:
    Color(ColorSpaceRef space, RgbComponents channels);

    const ColorSpaceRef& space() const { return space_; }
    const RgbComponents& channels() const { return channels_; }

private:
    ColorSpaceRef space_;
    RgbComponents channels_;
};

}  // namespace tavro::platform

#include "host/backend_namespace.h"

namespace tavro::host {

// Colour-space models, numbered as the desktop colour-space model enum:
// the ICC data colour space of a profile maps onto one of these.
inline constexpr int kColorSpaceModelUnknown = -1;
inline constexpr int kColorSpaceModelGray = 0;
inline constexpr int kColorSpaceModelCmyk = 2;
inline constexpr int kColorSpaceModelLab = 3;
inline constexpr int kColorSpaceModelDeviceN = 4;

// A pixel of a display whose ICC profile is `icc_profile` (none: sRGB):
// `rgb` are the pixel's red, green and blue in 0..1.
// Profile bytes that are present but empty stand for a broken profile.
ColorRef make_display_color(RgbComponents rgb, std::optional<std::vector<unsigned char>> icc_profile);

}  // namespace tavro::host
