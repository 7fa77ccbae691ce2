/*
 * Checks the face count and focus point that compute_focus derives from a list of boxes. A table
 * run as a parameterized test covers single inputs with worked results; the separate tests cover
 * what needs more than one call or a computed expectation. Boxes are x, y, width and height as
 * fractions of the image with y growing upwards, while the expected point has y growing downwards.
 */
#include "host/face_focus/compute_focus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using tavro::compute_focus;
using tavro::FaceBox;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The count and the point are separate expectations: a face can be counted without having any pull
// on the point.
struct FocusCase {
    const char* name;
    std::vector<FaceBox> boxes;
    int count;
    std::optional<std::pair<double, double>> point;
};

// Two faces: areas 0.25 and 0.0625, centres 0.25 and 0.625 on both axes, so x is (0.0625 +
// 0.0390625) / 0.3125 = 0.325 and the flipped y is 0.675.
const FocusCase kCases[] = {
    {"empty list", {}, 0, std::nullopt},
    {"only zero-area boxes", {{0.25, 0.25, 0.5, 0}, {0.1, 0.1, 0, 0.3}}, 0, std::nullopt},
    {"negative area never becomes the largest", {{0.1, 0.1, -0.5, 0.5}}, 0, std::nullopt},
    {"NaN area alone never becomes the largest", {{0.1, 0.1, kNaN, 0.5}}, 0, std::nullopt},
    {"one face, y flipped to the top", {{0.25, 0.5, 0.25, 0.25}}, 1, std::pair{0.375, 0.375}},
    {"two faces weighted by area", {{0, 0, 0.5, 0.5}, {0.5, 0.5, 0.25, 0.25}}, 2, std::pair{0.325, 0.675}},
    {"small face counted but not weighted",
     {{0, 0, 0.5, 0.5}, {0.75, 0.75, 0.125, 0.125}}, 2, std::pair{0.25, 0.75}},
    {"box sticking out on the left clamps x to 0", {{-0.25, 0.25, 0.25, 0.5}}, 1, std::pair{0.0, 0.5}},
    {"box sticking out right and bottom clamps both to 1",
     {{0.875, -0.125, 0.5, 0.125}}, 1, std::pair{1.0, 1.0}},
    {"NaN width takes part and zeroes the point",
     {{0, 0, 0.5, 0.5}, {0.2, 0.2, kNaN, 0.1}, {0.5, 0.5, 0.25, 0.25}}, 3, std::pair{0.0, 0.0}},
    {"zero-area box next to a face is still counted", {{0.25, 0.5, 0.25, 0.25}, {0.9, 0.9, 0, 0}}, 2,
     std::pair{0.375, 0.375}},
};

class ComputeFocusTable : public testing::TestWithParam<FocusCase> {};

TEST_P(ComputeFocusTable, GivesCountAndPoint) {
    const FocusCase& c = GetParam();
    const auto focus = compute_focus(c.boxes);
    EXPECT_EQ(focus.face_count, c.count);
    // Ends the test on a mismatch, so that the point is never dereferenced when it is absent.
    ASSERT_EQ(focus.point.has_value(), c.point.has_value());
    if (c.point) {
        EXPECT_NEAR(focus.point->x, c.point->first, 1e-12);
        EXPECT_NEAR(focus.point->y, c.point->second, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ComputeFocusTable, testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants them unique, so two case names must not differ in
                             // punctuation alone.
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(),
                                             [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return name;
                         });

// 0.5 * 0.3 and 1 * 0.15 round to the same double: the box on the threshold takes part.
TEST(ComputeFocus, ThresholdIsInclusive) {
    // The test rests on this exact equality of doubles, so it is checked first.
    ASSERT_EQ(0.5 * 0.3, 1.0 * 0.15);
    const std::vector<FaceBox> on_threshold = {{0, 0, 1, 1}, {0.5, 0.5, 0.5, 0.3}};
    const auto focus = compute_focus(on_threshold);
    EXPECT_EQ(focus.face_count, 2);
    const double w = 1.0 + 0.15;
    EXPECT_NEAR(focus.point->x, (0.5 * 1.0 + 0.75 * 0.15) / w, 1e-12);
    EXPECT_NEAR(focus.point->y, (0.5 * 1.0 + (1 - 0.65) * 0.15) / w, 1e-12);

    // Just below the threshold the second box no longer pulls the point.
    const std::vector<FaceBox> below = {{0, 0, 1, 1}, {0.5, 0.5, 0.5, std::nextafter(0.3, 0.0)}};
    // The second box is still counted, but the point falls back to the centre of the first.
    const auto alone = compute_focus(below);
    EXPECT_EQ(alone.face_count, 2);
    EXPECT_DOUBLE_EQ(alone.point->x, 0.5);
    EXPECT_DOUBLE_EQ(alone.point->y, 0.5);
}

// The area of a box that sticks out counts in full: this one outweighs a box
// whose visible part is larger.
TEST(ComputeFocus, AreaOfBoxOutsideImageCountsInFull) {
    const std::vector<FaceBox> boxes = {{-0.4, 0.4, 0.6, 0.2}, {0.6, 0.4, 0.2, 0.2}};
    const auto focus = compute_focus(boxes);
    // The centre at -0.1 goes into the average unclamped: (-0.012 + 0.028) / 0.16 = 0.1. Clamping
    // it to 0 first would give 0.175.
    EXPECT_NEAR(focus.point->x, (-0.1 * 0.12 + 0.7 * 0.04) / 0.16, 1e-12);
}

TEST(ComputeFocus, OrderDoesNotChangeCountOrParticipants) {
    std::vector<FaceBox> boxes = {{0, 0, 0.5, 0.5}, {0.75, 0.75, 0.125, 0.125}, {0.5, 0.5, 0.25, 0.25},
                                  {0.1, 0.6, 0.3, 0.3}};
    const auto reference = compute_focus(boxes);
    // next_permutation stops after the last ordering, so only a sorted start visits all 24; the
    // four x values differ, which makes x alone a sufficient key.
    std::sort(boxes.begin(), boxes.end(), [](const FaceBox& a, const FaceBox& b) { return a.x < b.x; });
    do {
        const auto focus = compute_focus(boxes);
        EXPECT_EQ(focus.face_count, reference.face_count);
        EXPECT_NEAR(focus.point->x, reference.point->x, 1e-12);
        EXPECT_NEAR(focus.point->y, reference.point->y, 1e-12);
    } while (std::next_permutation(boxes.begin(), boxes.end(),
                                   [](const FaceBox& a, const FaceBox& b) { return a.x < b.x; }));
}

}  // namespace
