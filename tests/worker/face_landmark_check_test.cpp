// The landmark model's presence score, the second opinion on candidates the
// HOG check refuses: its network on XNNPACK against OpenCV's dnn on the same
// converted model, a masked face it brings back, faceless images it keeps so.
#include <gtest/gtest.h>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "opened_image.h"
#include "worker/decode/vips/vips_runtime.h"
#include "worker/faces/detector_models.h"
#include "worker/faces/detector_workers.h"
#include "worker/faces/embedded_face_model.h"
#include "worker/faces/face_landmark_check.h"
#include "worker/faces/tiled_face_search.h"
#include "test_images.h"

namespace {

using namespace tavro::worker;

// A three-band sample photo, read with libvips as the worker reads files.
cv::Mat sample_rgb(const std::string& name) {
    tavro::test::start_decoders();
    GObjectPtr<VipsImage> image(vips_image_new_from_file(tavro::test::sample(name).c_str(), nullptr));
    if (!image || vips_image_get_bands(image.get()) != 3) throw std::runtime_error("not a three-band sample: " + name);
    std::size_t size = 0;
    const std::unique_ptr<void, decltype(&g_free)> memory(vips_image_write_to_memory(image.get(), &size), g_free);
    if (!memory) throw std::runtime_error(take_vips_error());
    const cv::Mat borrowed(vips_image_get_height(image.get()), vips_image_get_width(image.get()), CV_8UC3,
                           memory.get());
    return borrowed.clone();
}

// The astronaut with a surgical mask over her nose, mouth and chin, its ties
// running to her ears: dlib's frontal detector no longer sees the face.
cv::Mat masked_astronaut() {
    cv::Mat rgb = sample_rgb("astronaut.png");
    const cv::Scalar blue(170, 200, 235);
    const std::vector<cv::Point> mask = {{180, 130}, {272, 130}, {268, 175}, {226, 192}, {184, 175}};
    cv::fillPoly(rgb, std::vector<std::vector<cv::Point>>{mask}, blue);
    cv::line(rgb, {180, 135}, {150, 118}, blue, 3);
    cv::line(rgb, {272, 135}, {298, 118}, blue, 3);
    return rgb;
}

// The network's candidates on a whole image, as the search makes them.
std::vector<FaceCandidate> candidates_of(const cv::Mat& rgb, DetectorModels& models) {
    DetectorWorkers no_workers(0);
    return search_faces(rgb, models, no_workers);
}

// XNNPACK's run of the converted graph gives OpenCV's, on crops whose
// presence lies anywhere from none to sure, so that a slope of the wrong sign
// or a misplaced padding shows.
TEST(FaceLandmarkCheck, NetworkGivesOpenCvsPresenceOfTheEmbeddedModel) {
    const auto model = embedded_landmark_model();
    cv::dnn::Net reference = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size());
    FaceLandmarkCheck check;
    const cv::Mat astronaut = sample_rgb("astronaut.png");
    const cv::Mat cat = sample_rgb("chelsea.png");
    struct Crop {
        const cv::Mat& rgb;
        cv::Rect2d box;
        cv::Point2d first_eye, second_eye;
    };
    const std::vector<Crop> crops = {
        {astronaut, {172, 74, 104, 104}, {203, 102}, {248, 103}},   // the face
        {astronaut, {192, 74, 160, 160}, {}, {}},                   // off the face, unsure
        {astronaut, {252, 74, 104, 104}, {}, {}},                   // half the face, unsure
        {astronaut, {172, 74, 104, 104}, {203, 102}, {240, 130}},   // the face turned by its eye line
        {astronaut, {10, 10, 120, 120}, {}, {}},                    // the flag
        {cat, {76, 48, 221, 221}, {140, 110}, {230, 110}},          // the cat's face
    };
    int unsure = 0;
    for (const Crop& crop : crops) {
        const FaceCandidate candidate{crop.box, 0.8, crop.first_eye, crop.second_eye};
        reference.setInput(cv::dnn::blobFromImage(landmark_input(crop.rgb, candidate), 1.0 / 255));
        const double want = 1 / (1 + std::exp(-static_cast<double>(reference.forward().ptr<float>()[0])));
        const double got = check.presence(crop.rgb, candidate);
        EXPECT_NEAR(got, want, 1e-4) << crop.box;
        unsure += want > 0.01 && want < 0.99;
    }
    EXPECT_GE(unsure, 1) << "no crop tells the two apart below saturation";
}

// The crop is the box enlarged by half, turned so that the eyes are level.
TEST(FaceLandmarkCheck, InputIsTheEnlargedBoxWithItsEyesLevel) {
    cv::Mat rgb(400, 400, CV_8UC3, cv::Scalar::all(0));
    // Two white eyes on a line rolled by 30 degrees about (200, 200).
    const double roll = 30 * CV_PI / 180;
    const cv::Point2d centre(200, 200), along(std::cos(roll) * 40, std::sin(roll) * 40);
    cv::circle(rgb, centre - along, 6, cv::Scalar::all(255), cv::FILLED);
    cv::circle(rgb, centre + along, 6, cv::Scalar::all(255), cv::FILLED);
    const FaceCandidate candidate{{136, 136, 128, 128}, 0.9, centre - along, centre + along};
    const cv::Mat input = landmark_input(rgb, candidate);
    ASSERT_EQ(input.size(), kLandmarkInput);
    // 128 px of box and 64 of context become 192: the eyes lie 40 px either
    // side of the middle, on one row.
    const cv::Vec3b white(255, 255, 255);
    EXPECT_EQ(input.at<cv::Vec3b>(96, 96 - 40), white);
    EXPECT_EQ(input.at<cv::Vec3b>(96, 96 + 40), white);
    EXPECT_EQ(input.at<cv::Vec3b>(96 - 30, 96 - 40), cv::Vec3b(0, 0, 0));
}

TEST(FaceLandmarkCheck, MaskedFaceThatHogRefusesIsFound) {
    const cv::Mat rgb = masked_astronaut();
    DetectorModels models;
    std::vector<FaceCandidate> faces;
    for (const FaceCandidate& candidate : candidates_of(rgb, models)) {
        const cv::Point2d centre(candidate.box.x + candidate.box.width / 2, candidate.box.y + candidate.box.height / 2);
        if (cv::norm(centre - cv::Point2d(226, 126)) < 26) faces.push_back(candidate);
    }
    ASSERT_FALSE(faces.empty()) << "the network proposes no masked face";
    EXPECT_FALSE(models.verifier().confirms(rgb, faces[0])) << "the fixture no longer needs the second opinion";
    EXPECT_GE(models.landmarks().presence(rgb, faces[0]), kLandmarkFacePresence);

    // And the detector, from the file, reports it once.
    tavro::test::ScratchDir dir;
    const auto path = dir.file("masked.png");
    const cv::Mat packed = rgb.isContinuous() ? rgb : rgb.clone();
    GObjectPtr<VipsImage> image(
        vips_image_new_from_memory(packed.data, packed.total() * packed.elemSize(), packed.cols, packed.rows, 3,
                                   VIPS_FORMAT_UCHAR));
    ASSERT_TRUE(image);
    ASSERT_EQ(vips_pngsave(image.get(), path.c_str(), nullptr), 0) << take_vips_error();
    const auto detection = tavro::test::detect_faces_in(path);
    ASSERT_TRUE(detection.succeeded);
    ASSERT_EQ(detection.faces.size(), 1u);
    EXPECT_NEAR(detection.faces[0].x + detection.faces[0].width / 2, 226.0 / 512, 0.03);
}

// Every candidate the network makes on faceless images, the cat's face among
// them, stays below the bar.
TEST(FaceLandmarkCheck, FacelessImagesCandidatesStayBelowTheBar) {
    cv::Mat no_face = sample_rgb("astronaut.png");
    cv::rectangle(no_face, cv::Rect(150, 50, 150, 160), cv::Scalar(120, 110, 100), cv::FILLED);
    DetectorModels models;
    int checked = 0;
    for (const cv::Mat& rgb : {sample_rgb("chelsea.png"), no_face}) {
        for (const FaceCandidate& candidate : candidates_of(rgb, models)) {
            EXPECT_LT(models.landmarks().presence(rgb, candidate), kLandmarkFacePresence) << candidate.box;
            ++checked;
        }
    }
    EXPECT_GE(checked, 1) << "no candidate to check";
}

}  // namespace
