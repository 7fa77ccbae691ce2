// Small ICC profiles made with lcms2, and the colour math to check
// conversions against without going through lcms2.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tavro::testing {

struct Chromaticity {
    double x;
    double y;
};

struct RgbPrimaries {
    Chromaticity red;
    Chromaticity green;
    Chromaticity blue;
};

inline constexpr RgbPrimaries kP3Primaries{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}};
inline constexpr RgbPrimaries kSrgbPrimaries{{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}};
inline constexpr Chromaticity kD65{0.3127, 0.3290};

// How a test profile describes itself: no description tag, or one with this
// text (empty included) for "en" "US".
using Description = std::optional<std::wstring>;

// A display profile with the sRGB tone curve, the given primaries and a D65
// white, as ICC bytes.
std::vector<unsigned char> rgb_profile(const RgbPrimaries& primaries, const Description& description);
struct LocalizedText {
    const char* language;  // two letters, as in ICC multi-localized text
    const char* country;
    std::wstring text;
};
// The same with a description in several languages, in this order.
std::vector<unsigned char> rgb_profile(const RgbPrimaries& primaries, const std::vector<LocalizedText>& descriptions);

// A grey profile with the sRGB tone curve and a D65 white.
std::vector<unsigned char> gray_profile(const Description& description);
// A CIE Lab profile (a colour space of the Lab model).
std::vector<unsigned char> lab_profile();
// The description of lcms2's built-in sRGB profile.
std::string builtin_srgb_description();

using Rgb = std::array<double, 3>;

// Encoded RGB in a space with the sRGB curve and `from` primaries, converted
// to sRGB by the matrix math, unbounded (the curve's linear part continues
// below 0).
Rgb to_srgb(const RgbPrimaries& from, const Rgb& encoded);

}  // namespace tavro::testing
