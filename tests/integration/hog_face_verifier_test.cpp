// The HOG check's decision on faces near its threshold.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/face_search/hog_face_verifier.h"

namespace {

using namespace tavro::platform::linux_backend;

const std::filesystem::path kSamples = TAVRO_SAMPLES_DIR;

// A candidate and the same candidate in the image mirrored left to right
// (pixel i becomes cols - 1 - i; the eyes trade places).
FaceCandidate mirrored(const FaceCandidate& face, int cols) {
    const auto flip = [&](const cv::Point2d& p) { return cv::Point2d(cols - 1 - p.x, p.y); };
    FaceCandidate out = face;
    out.box.x = cols - 1 - (face.box.x + face.box.width);
    out.first_eye = flip(face.second_eye);
    out.second_eye = flip(face.first_eye);
    return out;
}

// Near the threshold one look at a face and one at its mirror image can fall
// either side of it: the check decides on both, so a face and its mirror
// image get the same answer. The astronaut's face is far from symmetric
// (one look scores 0.3-0.5 under the other); blurred more and more, a small
// copy of it runs from clearly a face to clearly none.
TEST(HogFaceVerifierTest, FaceAndItsMirrorImageGetOneAnswerNearTheThreshold) {
    cv::Mat rgb = cv::imread((kSamples / "astronaut.png").string());
    ASSERT_FALSE(rgb.empty());
    cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
    constexpr double kSide = 36;  // a small face: the network's score must carry it
    const double scale = kSide / 104.0;
    cv::resize(rgb, rgb, {}, scale, scale, cv::INTER_AREA);
    FaceCandidate face;
    face.box = {226 * scale - kSide / 2, 126 * scale - kSide / 2, kSide, kSide};
    face.score = 0.7;
    face.first_eye = {200 * scale, 110 * scale};
    face.second_eye = {252 * scale, 110 * scale};

    HogFaceVerifier verifier;
    int confirmed = 0;
    const std::vector<double> blurs = {1.0, 1.2, 1.4, 1.6, 1.8, 2.0, 2.4};
    for (double blur : blurs) {
        SCOPED_TRACE("blur " + std::to_string(blur));
        cv::Mat blurred, flipped;
        cv::GaussianBlur(rgb, blurred, {0, 0}, blur);
        cv::flip(blurred, flipped, 1);
        const bool as_is = verifier.confirms(blurred, face);
        EXPECT_EQ(verifier.confirms(flipped, mirrored(face, blurred.cols)), as_is);
        confirmed += as_is;
    }
    // The blurs reach both sides of the threshold.
    EXPECT_GT(confirmed, 0);
    EXPECT_LT(confirmed, static_cast<int>(blurs.size()));
}

}  // namespace
