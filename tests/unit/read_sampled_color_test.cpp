/*
 * Checks how read_sampled_color turns a picked colour's two converted forms into a SampledColor.
 * Each table row gives an sRGB form and a component form, either of which may be absent, and the
 * record expected from them. The test builds a fake colour from the row, reads it once and
 * compares the result field by field. It then looks in the fakes' call log for which conversions
 * were asked for and in what order; that log is shared state, so the fixture resets the fakes
 * before each case.
 */
#include "host/color_sampler/read_sampled_color.h"

#include "fake_desktop_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tavro {
namespace {

using platform::FakeColorForm;
using platform::RgbComponents;

// The first argument is the colour model: a component form of model 1 is expected to supply the
// native values, while models 0 and 2 give way to the sRGB form.
const platform::ColorSpaceRef kSrgb = fakes::make_color_space(1, "sRGB IEC61966-2.1");
const platform::ColorSpaceRef kP3 = fakes::make_color_space(1, "Display P3");
const platform::ColorSpaceRef kGray = fakes::make_color_space(0, "Generic Gray");
const platform::ColorSpaceRef kCmyk = fakes::make_color_space(2, "Generic CMYK");
const platform::ColorSpaceRef kUnnamedRgb = fakes::make_color_space(1, std::nullopt);
const platform::ColorSpaceRef kEmptyNamedRgb = fakes::make_color_space(1, "");
// The picked colour's own space and values: the readout must take neither,
// only the two converted forms.
const platform::ColorSpaceRef kPickedSpace = fakes::make_color_space(1, "picked space");
constexpr RgbComponents kPickedValues{9, 9, 9};

// The six numbers of these two sets all differ, so a swapped channel or a mixed-up form fails the
// comparison.
constexpr RgbComponents kSrgbValues{0.25, 0.5, 0.75};
constexpr RgbComponents kP3Values{0.2, 0.45, 0.7};

// An empty form means that the conversion yields nothing; an empty expected means that the colour
// cannot be read.
struct ReadoutCase {
    const char* label;
    std::optional<FakeColorForm> srgb_form;
    std::optional<FakeColorForm> component_form;
    std::optional<SampledColor> expected;
};

SampledColor record(RgbComponents native, RgbComponents srgb, std::string name) {
    return {native.red, native.green, native.blue, srgb.red, srgb.green, srgb.blue, std::move(name)};
}

// The name follows the space that supplied the native values: with the gray component form they
// are 0.25, 0.5, 0.75 and the name is the sRGB one. The rows copy the colour spaces above, which
// must therefore stay defined before this table.
const ReadoutCase kCases[] = {
    {"RgbComponentFormIsNative", FakeColorForm{kSrgb, kSrgbValues}, FakeColorForm{kP3, kP3Values},
     record(kP3Values, kSrgbValues, "Display P3")},
    {"AlreadySrgb", FakeColorForm{kSrgb, kSrgbValues}, FakeColorForm{kSrgb, kSrgbValues},
     record(kSrgbValues, kSrgbValues, "sRGB IEC61966-2.1")},
    {"GrayComponentFormFallsBackToSrgb", FakeColorForm{kSrgb, kSrgbValues}, FakeColorForm{kGray, {0.4, 0.4, 0.4}},
     record(kSrgbValues, kSrgbValues, "sRGB IEC61966-2.1")},
    {"CmykComponentFormFallsBackToSrgb", FakeColorForm{kSrgb, kSrgbValues}, FakeColorForm{kCmyk, {0.1, 0.2, 0.3}},
     record(kSrgbValues, kSrgbValues, "sRGB IEC61966-2.1")},
    {"NoComponentFormFallsBackToSrgb", FakeColorForm{kSrgb, kSrgbValues}, std::nullopt,
     record(kSrgbValues, kSrgbValues, "sRGB IEC61966-2.1")},
    {"NoSrgbFormIsUnreadableEvenWithRgbComponentForm", std::nullopt, FakeColorForm{kP3, kP3Values}, std::nullopt},
    {"NoFormsAtAllIsUnreadable", std::nullopt, std::nullopt, std::nullopt},
    {"MissingNameBecomesQuestionMark", FakeColorForm{kSrgb, kSrgbValues}, FakeColorForm{kUnnamedRgb, kP3Values},
     record(kP3Values, kSrgbValues, "?")},
    {"EmptyNamePassesThrough", FakeColorForm{kSrgb, kSrgbValues}, FakeColorForm{kEmptyNamedRgb, kP3Values},
     record(kP3Values, kSrgbValues, "")},
    {"MissingSrgbNameOnFallback", FakeColorForm{fakes::make_color_space(1, std::nullopt), kSrgbValues},
     FakeColorForm{kGray, {0.4, 0.4, 0.4}}, record(kSrgbValues, kSrgbValues, "?")},
    {"OutOfRangeComponentsUnclamped", FakeColorForm{kSrgb, {1.093, -0.543, -0.254}},
     FakeColorForm{kP3, {1.0, -0.0, 2.5}}, record({1.0, -0.0, 2.5}, {1.093, -0.543, -0.254}, "Display P3")},
};

class ReadSampledColorTest : public testing::TestWithParam<ReadoutCase> {
protected:
    void SetUp() override { fakes::reset_desktop(); }
};

TEST_P(ReadSampledColorTest, ReadsBothForms) {
    const ReadoutCase& c = GetParam();
    const platform::ColorRef picked = fakes::make_color(
        {.space = kPickedSpace, .components = kPickedValues, .srgb_form = c.srgb_form, .component_form = c.component_form});

    const std::optional<SampledColor> result = read_sampled_color(*picked);

    // Ends the case on a mismatch, because the comparisons below dereference result and need it to
    // hold a value.
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (c.expected) {
        // Exact equality: values are passed on, never recomputed.
        EXPECT_EQ(result->native_red, c.expected->native_red);
        EXPECT_EQ(result->native_green, c.expected->native_green);
        EXPECT_EQ(result->native_blue, c.expected->native_blue);
        EXPECT_EQ(result->srgb_red, c.expected->srgb_red);
        EXPECT_EQ(result->srgb_green, c.expected->srgb_green);
        EXPECT_EQ(result->srgb_blue, c.expected->srgb_blue);
        EXPECT_EQ(result->color_space_name, c.expected->color_space_name);
    }

    // Both conversions come first, sRGB before the component form, also when
    // the colour turns out unreadable.
    const std::vector<std::string> log = fakes::call_log();
    // Guards the two indexed reads that follow.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "color_in_srgb");
    EXPECT_EQ(log[1], "color_in_component_form");
    EXPECT_EQ(std::count(log.begin(), log.end(), "color_in_srgb"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "color_in_component_form"), 1);
    // Without an sRGB form the readout must give up before it reads any components.
    if (!c.expected) {
        EXPECT_EQ(std::count(log.begin(), log.end(), "color_components"), 0);
    }
}

// The labels become part of the test names, so GoogleTest needs them unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ReadSampledColorTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReadoutCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tavro
