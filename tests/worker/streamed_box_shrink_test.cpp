// The streamed shrink of panoramas: block means, edge blocks included, and
// rows handed on top to bottom.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vips/vips.h>

#include "worker/decode/vips/streamed_box_shrink.h"
#include "worker/decode/vips/vips_runtime.h"
#include "opened_image.h"

namespace {

using namespace tavro::worker;

// A 3-band picture whose every block differs.
cv::Mat pattern(int width, int height) {
    cv::Mat rgb(height, width, CV_8UC3);
    cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
    return rgb;
}

GObjectPtr<VipsImage> as_vips(const cv::Mat& rgb) {
    return GObjectPtr<VipsImage>(vips_image_new_from_memory(rgb.data, rgb.total() * rgb.elemSize(), rgb.cols,
                                                            rgb.rows, 3, VIPS_FORMAT_UCHAR));
}

// What each output pixel must be: the rounded mean of its block, cut by the
// image's edges.
cv::Mat block_means(const cv::Mat& rgb, int factor) {
    const int width = (rgb.cols + factor - 1) / factor, height = (rgb.rows + factor - 1) / factor;
    cv::Mat out(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const cv::Rect block =
                cv::Rect(x * factor, y * factor, factor, factor) & cv::Rect(0, 0, rgb.cols, rgb.rows);
            const cv::Scalar sum = cv::sum(rgb(block));
            for (int c = 0; c < 3; ++c)
                out.at<cv::Vec3b>(y, x)[c] =
                    static_cast<unsigned char>((static_cast<long>(sum[c]) + block.area() / 2) / block.area());
        }
    return out;
}

TEST(StreamedBoxShrink, GivesBlockMeansWithTheEdgeBlocksCut) {
    tavro::test::start_decoders();
    struct Case {
        int width, height, factor;
    };
    // Sizes that divide, that leave edge blocks, a factor of one, and a wide
    // image whose band holds a single output row.
    for (const Case c : {Case{600, 400, 4}, Case{601, 399, 4}, Case{97, 53, 7}, Case{50, 30, 1}, Case{90000, 40, 13}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " / " + std::to_string(c.factor));
        const cv::Mat rgb = pattern(c.width, c.height);
        auto image = as_vips(rgb);
        ASSERT_NE(image, nullptr);
        int rows_seen = 0;
        bool in_order = true;
        const auto shrunk = box_shrink_streamed(image.get(), c.factor, [&](const cv::Mat&, int rows) {
            in_order = in_order && rows > rows_seen;
            rows_seen = rows;
        });
        ASSERT_TRUE(shrunk.has_value());
        const cv::Mat want = block_means(rgb, c.factor);
        ASSERT_EQ(shrunk->size(), want.size());
        EXPECT_EQ(cv::norm(*shrunk, want, cv::NORM_INF), 0.0);
        EXPECT_TRUE(in_order);
        EXPECT_EQ(rows_seen, want.rows);
    }
}

}  // namespace
