// A JPEG shrunk on load (by libjpeg) matches libvips' own thumbnail: same
// size, same picture, upright.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vips/vips.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "worker/decode/vips/vips_runtime.h"
#include "worker/decode/vips/working_image.h"
#include "test_images.h"
#include "opened_image.h"

namespace {

using namespace tavro::worker;

// Checks a JPEG decoder by round trip: write_jpeg stretches one sample photo to a chosen stored
// size and saves it with an orientation tag, then decode_working_image reads it back through a
// file descriptor. The parameterized test compares that result in size and pixels with
// thumbnail_of, which has libvips shrink the same file by path. The grey and CMYK test has no
// libvips reference and measures both variants against the decoded RGB source instead. Pixel
// comparisons come after the size checks, since OpenCV throws when matrices of different sizes are
// subtracted.
constexpr int kLongEdge = 1500;

// The stored size is what the JPEG holds before its orientation is applied, the wanted size what
// comes out upright. Orientations 5 to 8 swap the sides: 6000x4000 tagged 6 becomes 1000x1500. The
// name serves as both file stem and gtest suffix, so it must be unique and alphanumeric.
struct Case {
    const char* name;
    int stored_width, stored_height;
    int orientation;
    int want_width, want_height;
};

// Takes ownership of the raw pointer. A null one records a failure but does not stop the test, and
// comes back as an empty pointer.
GObjectPtr<VipsImage> checked(VipsImage* image) {
    if (!image) ADD_FAILURE() << take_vips_error();
    return GObjectPtr<VipsImage>(image);
}

// The astronaut stretched to the stored size, so that every region differs.
void write_jpeg(const Case& c, const std::filesystem::path& out) {
    tavro::test::start_decoders();
    auto astronaut = checked(vips_image_new_from_file(tavro::test::sample("astronaut.png").c_str(), nullptr));
    VipsImage* step = nullptr;
    // The horizontal and vertical factors are separate, over the sample's 512 pixel sides:
    // 6000x4000 scales by 11.72 and 7.81.
    ASSERT_EQ(vips_resize(astronaut.get(), &step, c.stored_width / 512.0, "vscale", c.stored_height / 512.0, nullptr),
              0);
    auto stretched = checked(step);
    // libvips images may be shared, so metadata is set only on a private copy.
    ASSERT_EQ(vips_copy(stretched.get(), &step, nullptr), 0);
    auto tagged = checked(step);
    // Only the tag changes; the pixels are saved unturned, which leaves the turning to whoever
    // decodes the file.
    vips_image_set_int(tagged.get(), VIPS_META_ORIENTATION, c.orientation);
    ASSERT_EQ(vips_jpegsave(tagged.get(), out.c_str(), "Q", 90, nullptr), 0) << take_vips_error();
}

cv::Mat thumbnail_of(const std::filesystem::path& path) {
    VipsImage* step = nullptr;
    // Fits the picture inside a square of kLongEdge and applies the orientation tag;
    // VIPS_SIZE_DOWN keeps a 1000x800 picture from being enlarged.
    EXPECT_EQ(vips_thumbnail(path.c_str(), &step, kLongEdge, "height", kLongEdge, "size", VIPS_SIZE_DOWN, nullptr),
              0);
    auto thumbnail = checked(step);
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(thumbnail.get(), &size);
    // The matrix header only borrows the libvips buffer, so the clone must happen before g_free.
    cv::Mat rgb = cv::Mat(vips_image_get_height(thumbnail.get()), vips_image_get_width(thumbnail.get()), CV_8UC3,
                          memory)
                      .clone();
    g_free(memory);
    return rgb;
}

class JpegShrinkOnLoadTest : public testing::TestWithParam<Case> {};

TEST_P(JpegShrinkOnLoadTest, MatchesTheThumbnail) {
    const Case& c = GetParam();
    tavro::test::ScratchDir dir;
    const auto path = dir.file(std::string(c.name) + ".jpg");
    write_jpeg(c, path);

    const tavro::test::OpenedImage file(path);
    const DecodedImage decoded = decode_working_image(file.descriptor(), kLongEdge);
    // Fatal, because the lines below dereference the picture.
    ASSERT_TRUE(decoded.rgb) << decoded.error;
    EXPECT_EQ(decoded.rgb->cols, c.want_width);
    EXPECT_EQ(decoded.rgb->rows, c.want_height);

    const cv::Mat reference = thumbnail_of(path);
    ASSERT_EQ(reference.size(), decoded.rgb->size());
    // DCT-domain and resampled shrinking differ by a level or two; a turned,
    // mirrored or shifted picture differs by tens.
    const cv::Scalar difference = cv::mean(cv::abs(*decoded.rgb - reference) + cv::abs(reference - *decoded.rgb));
    // Each band has its own bound, so an error in one colour is not averaged away by the other
    // two.
    for (int band = 0; band < 3; ++band) EXPECT_LT(difference[band], 4.0) << "band " << band;
}

// Sizes sit around the whole-number ratios: 6000 / 1500 is exactly 4, 4000 / 1500 is 2.67, so
// halving to 2000 still leaves a resample, and 3001 / 1500 is barely over 2, with a height of
// 999.7 rounded to 1000.
INSTANTIATE_TEST_SUITE_P(
    Sizes, JpegShrinkOnLoadTest,
    testing::Values(Case{"ByFourExactly", 6000, 4000, 1, 1500, 1000},
                    Case{"ByTwoThenResampled", 4000, 3000, 1, 1500, 1125},
                    Case{"JustAboveTwiceTheSize", 3001, 2000, 1, 1500, 1000},
                    Case{"SmallStaysAsItIs", 1000, 800, 1, 1000, 800},
                    Case{"TurnedByExifOrientation", 6000, 4000, 6, 1000, 1500},
                    // Every other orientation, each turned or mirrored its own way.
                    Case{"Mirrored", 3000, 2000, 2, 1500, 1000}, Case{"UpsideDown", 3000, 2000, 3, 1500, 1000},
                    Case{"MirroredUpsideDown", 3000, 2000, 4, 1500, 1000},
                    Case{"Transposed", 3000, 2000, 5, 1000, 1500}, Case{"Transversed", 3000, 2000, 7, 1000, 1500},
                    Case{"TurnedLeft", 3000, 2000, 8, 1000, 1500}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Grey JPEGs come out as three equal bands of the grey; CMYK ones, which
// libjpeg gives no RGB for, still decode (through libvips) to the same
// picture: libvips turns CMYK into RGB without a profile, ~11 levels off
// here, where a turned or shifted picture is tens off.
TEST(JpegShrinkOnLoad, GreyAndCmykComeOutAsRgb) {
    // write_jpeg reads only the stored size and the orientation from this case.
    const Case rgb_case{"source", 3000, 2000, 1, 1500, 1000};
    tavro::test::ScratchDir dir;
    const auto source = dir.file("source.jpg");
    write_jpeg(rgb_case, source);
    auto image = checked(vips_image_new_from_file(source.c_str(), nullptr));
    VipsImage* step = nullptr;
    ASSERT_EQ(vips_colourspace(image.get(), &step, VIPS_INTERPRETATION_B_W, nullptr), 0) << take_vips_error();
    auto grey = checked(step);
    ASSERT_EQ(vips_jpegsave(grey.get(), dir.file("grey.jpg").c_str(), "Q", 90, nullptr), 0) << take_vips_error();
    // Here "cmyk" names a profile built into libvips, so no profile file is needed.
    ASSERT_EQ(vips_icc_export(image.get(), &step, "output_profile", "cmyk", nullptr), 0) << take_vips_error();
    auto cmyk = checked(step);
    ASSERT_EQ(vips_jpegsave(cmyk.get(), dir.file("cmyk.jpg").c_str(), "Q", 90, nullptr), 0) << take_vips_error();

    const tavro::test::OpenedImage rgb_file(source), grey_file(dir.file("grey.jpg")), cmyk_file(dir.file("cmyk.jpg"));
    const DecodedImage from_rgb = decode_working_image(rgb_file.descriptor(), kLongEdge);
    const DecodedImage from_grey = decode_working_image(grey_file.descriptor(), kLongEdge);
    const DecodedImage from_cmyk = decode_working_image(cmyk_file.descriptor(), kLongEdge);
    ASSERT_TRUE(from_rgb.rgb && from_grey.rgb && from_cmyk.rgb) << from_grey.error << from_cmyk.error;
    for (const cv::Mat* decoded : {&*from_grey.rgb, &*from_cmyk.rgb}) {
        ASSERT_EQ(decoded->type(), CV_8UC3);
        ASSERT_EQ(decoded->size(), cv::Size(1500, 1000));
    }
    cv::Mat bands[3];
    cv::split(*from_grey.rgb, bands);
    // NORM_INF is the largest difference at any pixel, so zero means the bands are identical.
    EXPECT_EQ(cv::norm(bands[0], bands[1], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(bands[0], bands[2], cv::NORM_INF), 0);
    cv::Mat luma;
    cv::cvtColor(*from_rgb.rgb, luma, cv::COLOR_RGB2GRAY);
    // The L1 norm over the pixel count is the mean difference in grey levels.
    EXPECT_LT(cv::norm(bands[0], luma, cv::NORM_L1) / luma.total(), 4.0);
    const cv::Scalar difference =
        cv::mean(cv::abs(*from_cmyk.rgb - *from_rgb.rgb) + cv::abs(*from_rgb.rgb - *from_cmyk.rgb));
    for (int band = 0; band < 3; ++band) EXPECT_LT(difference[band], 40.0) << "band " << band;
}

}  // namespace
