/*
 * Builds small ICC profiles in memory with lcms2 and holds a separate matrix calculation for
 * checking colour conversions. The profile functions create an lcms2 profile and pass it to
 * finish(), which replaces the description and serialises the bytes. to_srgb() uses none of that:
 * it decodes, goes through XYZ and encodes again with plain arithmetic. Both sides share the
 * primaries, the white point and the sRGB curve.
 */
#include "test_profiles.h"

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <type_traits>

namespace tavro::testing {
namespace {

// cmsHPROFILE is a void pointer, so the handle is a unique_ptr to void and needs this deleter.
struct ProfileCloser {
    void operator()(cmsHPROFILE profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<std::remove_pointer_t<cmsHPROFILE>, ProfileCloser>;
struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, CurveFree>;
struct MluFree {
    void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};

// lcms2's type 4 curve is (a * x + b) ^ g from d upwards and c * x below, with the parameters in
// the order g, a, b, c, d. This is the same function as decode().
CurvePtr srgb_curve() {
    const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return CurvePtr(cmsBuildParametricToneCurve(nullptr, 4, parameters));
}

// Borrows the profile; the caller still closes it. An empty list leaves no description tag at all,
// while an entry with empty text still writes one.
std::vector<unsigned char> finish(cmsHPROFILE profile, const std::vector<LocalizedText>& descriptions) {
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, nullptr);  // drops lcms2's own text
    if (!descriptions.empty()) {
        const std::unique_ptr<cmsMLU, MluFree> mlu(cmsMLUalloc(nullptr, 1));
        for (const LocalizedText& entry : descriptions) {
            cmsMLUsetWide(mlu.get(), entry.language, entry.country, entry.text.c_str());
        }
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu.get());
    }
    // The first call has no buffer and only reports the size; the second fills a buffer of that
    // size.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

std::vector<LocalizedText> in_english(const Description& description) {
    if (!description) return {};
    return {{"en", "US", *description}};
}

using Matrix = std::array<std::array<double, 3>, 3>;

// Adjugate over determinant. The cyclic indices give each cofactor its sign, and i and j are
// swapped for the transpose: r[0][1] is (m[2][1] * m[0][2] - m[2][2] * m[0][1]) / det. The
// determinant must not be zero, so the three primaries may not lie on one line.
Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    }
    return r;
}

Rgb multiply(const Matrix& m, const Rgb& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// XYZ at luminance Y = 1; y must not be zero. D65 gives about (0.9505, 1, 1.0891).
Rgb xyz_of(Chromaticity c) { return {c.x / c.y, 1.0, (1 - c.x - c.y) / c.y}; }

// Linear RGB to XYZ: the primaries' columns scaled so that white is D65.
Matrix rgb_to_xyz(const RgbPrimaries& p) {
    const Rgb r = xyz_of(p.red), g = xyz_of(p.green), b = xyz_of(p.blue);
    const Matrix columns{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
    // Solves for the amount of each primary that together makes white, so that RGB (1, 1, 1) maps
    // exactly to D65.
    const Rgb scale = multiply(inverse(columns), xyz_of(kD65));
    Matrix m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = columns[i][j] * scale[j];
    }
    return m;
}

double decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// Negative values take the linear branch; std::pow of a negative base would give NaN. The branches
// meet at 0.0031308 * 12.92, about 0.04045, the threshold in decode().
double encode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

}  // namespace

std::vector<unsigned char> rgb_profile(const RgbPrimaries& p, const Description& description) {
    return rgb_profile(p, in_english(description));
}

std::vector<unsigned char> rgb_profile(const RgbPrimaries& p, const std::vector<LocalizedText>& descriptions) {
    const cmsCIExyY white{kD65.x, kD65.y, 1.0};
    const cmsCIExyYTRIPLE primaries{{p.red.x, p.red.y, 1.0}, {p.green.x, p.green.y, 1.0}, {p.blue.x, p.blue.y, 1.0}};
    const CurvePtr curve = srgb_curve();
    // One curve serves all three channels. It is declared before the profile and so is freed after
    // it.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const ProfilePtr profile(cmsCreateRGBProfile(&white, &primaries, curves));
    return finish(profile.get(), descriptions);
}

std::vector<unsigned char> gray_profile(const Description& description) {
    const cmsCIExyY white{kD65.x, kD65.y, 1.0};
    const CurvePtr curve = srgb_curve();
    const ProfilePtr profile(cmsCreateGrayProfile(&white, curve.get()));
    return finish(profile.get(), in_english(description));
}

std::vector<unsigned char> lab_profile() {
    // With a null white point lcms2 uses D50.
    const ProfilePtr profile(cmsCreateLab4Profile(nullptr));
    return finish(profile.get(), in_english(L"Lab"));
}

std::string builtin_srgb_description() {
    const ProfilePtr profile(cmsCreate_sRGBProfile());
    // Zero-filled, so the result is an empty string if lcms2 writes nothing.
    char text[256] = {};
    cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
}

// Both spaces have the same white, so no chromatic adaptation is needed and white stays (1, 1, 1).
// Pure P3 red comes out with red above 1 and green and blue below 0, as nothing is clamped.
Rgb to_srgb(const RgbPrimaries& from, const Rgb& encoded) {
    const Rgb linear = multiply(inverse(rgb_to_xyz(kSrgbPrimaries)),
                                multiply(rgb_to_xyz(from), {decode(encoded[0]), decode(encoded[1]), decode(encoded[2])}));
    return {encode(linear[0]), encode(linear[1]), encode(linear[2])};
}

}  // namespace tavro::testing
