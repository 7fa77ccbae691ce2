// RetinaFace: the rewritten model against the model as fetched, the XNNPACK
// network against OpenCV's dnn on the rewritten model, the decoding of its
// outputs, and the candidates it proposes on real faces.
#include <gtest/gtest.h>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "opened_image.h"
#include "test_images.h"
#include "worker/decode/image_formats.h"
#include "worker/faces/embedded_face_model.h"
#include "worker/faces/retinaface_decoding.h"
#include "worker/faces/retinaface_network.h"

namespace {

using namespace tavro::worker;

const std::vector<std::string> kOutputs = {"scores_32", "boxes_32", "eyes_32", "scores_16", "boxes_16",
                                           "eyes_16",   "scores_8", "boxes_8", "eyes_8"};

// The file decoded as the worker decodes it (grey made RGB), at its own size.
cv::Mat rgb_of(const std::filesystem::path& file) {
    tavro::test::start_decoders();
    const tavro::test::OpenedImage opened(file);
    DecodedImage decoded = decode_working_image_of_any_format(opened.descriptor(), 1 << 14);
    if (!decoded.rgb) throw std::runtime_error(file.string() + ": " + decoded.error);
    return *decoded.rgb;
}

cv::dnn::Net rewritten_model() {
    const auto model = embedded_retinaface_model();
    return cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size());
}

// The rewritten model's input: RGB normalized as the model was trained, the
// image at the top left of `input`, black beyond it.
cv::Mat normalized_blob(const cv::Mat& rgb, cv::Size input) {
    cv::Mat padded(input, CV_8UC3, cv::Scalar::all(0));
    rgb.copyTo(padded(cv::Rect({}, rgb.size())));
    return cv::dnn::blobFromImage(padded, 1 / 128.0, {}, cv::Scalar::all(127.5), false, false, CV_32F);
}

double largest_relative_error(const cv::Mat& got, const cv::Mat& want) {
    cv::Mat scale = cv::max(cv::abs(want), 1.0);
    cv::Mat error;
    cv::divide(cv::abs(got - want), scale, error);
    return cv::norm(error, cv::NORM_INF);
}

double iou(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double overlap = (a & b).area();
    return overlap / (a.area() + b.area() - overlap);
}

// At the fetched model's own size, the rewrite (batch normalizations
// folded, input normalized outside, eyes kept of the landmarks) gives its
// face probabilities, boxes and eye regressors.
TEST(RetinaFaceModel, RewriteGivesTheFetchedModelsOutputsAt640) {
    cv::dnn::Net fetched = cv::dnn::readNetFromONNX(TAVRO_FETCHED_RETINAFACE_MODEL_FILE);
    cv::dnn::Net rewritten = rewritten_model();
    cv::Mat rgb;
    cv::resize(rgb_of(tavro::test::sample("astronaut.png")), rgb, {640, 640}, 0, 0, cv::INTER_AREA);

    fetched.setInput(cv::dnn::blobFromImage(rgb, 1.0, {}, cv::Scalar(), false, false, CV_32F));
    std::vector<cv::Mat> want;
    std::vector<std::string> fetched_names;
    for (const int stride : {32, 16, 8})
        for (const char* head : {"cls_prob_reshape", "bbox_pred", "landmark_pred"})
            fetched_names.push_back(std::string("face_rpn_") + head + "_stride" + std::to_string(stride));
    fetched.forward(want, fetched_names);
    rewritten.setInput(normalized_blob(rgb, rgb.size()));
    std::vector<cv::Mat> got;
    rewritten.forward(got, kOutputs);

    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE("stride " + std::to_string(32 >> level));
        const cv::Mat& probabilities = want[3 * level];
        const cv::Mat& logits = got[3 * level];
        ASSERT_EQ(logits.size[1], 4);
        ASSERT_EQ(logits.size[2], 640 / (32 >> level));
        double worst = 0;
        for (int anchor = 0; anchor < 2; ++anchor)
            for (int row = 0; row < logits.size[2]; ++row)
                for (int col = 0; col < logits.size[3]; ++col) {
                    const double difference = logits.ptr<float>(0, 2 + anchor, row)[col] -
                                              logits.ptr<float>(0, anchor, row)[col];
                    worst = std::max(worst, std::abs(1 / (1 + std::exp(-difference)) -
                                                     probabilities.ptr<float>(0, 2 + anchor, row)[col]));
                }
        EXPECT_LT(worst, 1e-5);
        EXPECT_LT(largest_relative_error(got[3 * level + 1], want[3 * level + 1]), 1e-4);
        // The eyes are the first two of each anchor's five landmarks (ten values).
        const cv::Mat& landmarks = want[3 * level + 2];
        const cv::Mat& eyes = got[3 * level + 2];
        ASSERT_EQ(eyes.size[1], 8);
        for (int channel = 0; channel < 8; ++channel) {
            const int landmark_channel = channel / 4 * 10 + channel % 4;
            const cv::Mat want_plane(landmarks.size[2], landmarks.size[3], CV_32F,
                                     const_cast<float*>(landmarks.ptr<float>(0, landmark_channel)));
            const cv::Mat got_plane(eyes.size[2], eyes.size[3], CV_32F,
                                    const_cast<float*>(eyes.ptr<float>(0, channel)));
            EXPECT_LT(largest_relative_error(got_plane, want_plane), 1e-4) << "eye channel " << channel;
        }
    }
}

// A real photo at its own size (sides multiples of 32) and at a size that
// is neither square nor a multiple of 32, then the first size again: one
// network, rebuilt when the size changes, its padding black.
TEST(RetinaFaceNetwork, GivesOpenCvDnnsOutputsOnTheRewrittenModel) {
    cv::dnn::Net reference = rewritten_model();
    const cv::Mat astronaut = rgb_of(tavro::test::sample("astronaut.png"));
    cv::Mat resized;
    cv::resize(astronaut, resized, {300, 459}, 0, 0, cv::INTER_AREA);
    const cv::Mat& smaller = resized;
    RetinaFaceNetwork network;
    for (const cv::Mat* rgb : {&astronaut, &smaller, &astronaut}) {
        const cv::Size input = RetinaFaceNetwork::input_size_for(rgb->size());
        SCOPED_TRACE(std::to_string(rgb->cols) + "x" + std::to_string(rgb->rows));
        reference.setInput(normalized_blob(*rgb, input));
        std::vector<cv::Mat> want;
        reference.forward(want, kOutputs);
        const RetinaFaceOutputs& got = network.forward(*rgb);
        EXPECT_EQ(network.input_size(), input);
        for (std::size_t o = 0; o < kOutputs.size(); ++o) {
            SCOPED_TRACE(kOutputs[o]);
            ASSERT_EQ(got.levels[o].dims, 4);
            for (int d = 0; d < 4; ++d) ASSERT_EQ(got.levels[o].size[d], want[o].size[d]);
            // Within 1e-3 of each value, relative to values above 1.
            EXPECT_LT(largest_relative_error(got.levels[o], want[o]), 1e-3);
        }
    }
    EXPECT_EQ(RetinaFaceNetwork::input_size_for({300, 459}), cv::Size(320, 480));
    EXPECT_THROW(network.forward(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(network.forward(cv::Mat(64, 64, CV_8UC1)), std::invalid_argument);
}

cv::Mat nchw(int channels, int rows, int cols, float fill) {
    const int shape[] = {1, channels, rows, cols};
    return cv::Mat(4, shape, CV_32F, cv::Scalar::all(fill));
}

float& at(cv::Mat& blob, int channel, int row, int col) { return blob.ptr<float>(0, channel, row)[col]; }

// One anchor above the threshold on each of two levels, at cells off the
// diagonal, so that swapped rows and columns, anchors or planes show.
TEST(RetinaFaceDecoding, FindsComeFromTheirCellAnchorAndPlanes) {
    cv::Mat scores8 = nchw(4, 3, 5, 0), boxes8 = nchw(8, 3, 5, 0), eyes8 = nchw(8, 3, 5, 0);
    cv::Mat scores32 = nchw(4, 2, 3, 0), boxes32 = nchw(8, 2, 3, 0), eyes32 = nchw(8, 2, 3, 0);
    // Stride 8, anchor 1 (side 16) of the cell in row 2, column 4: face
    // logit 3 over background 1, a probability of sigmoid(2).
    at(scores8, 1, 2, 4) = 1;
    at(scores8, 3, 2, 4) = 3;
    const float box8[] = {0.5f, -0.25f, std::log(2.0f), 0};
    const float eyes_8[] = {-1, -0.5f, 1, -0.5f};
    for (int k = 0; k < 4; ++k) {
        at(boxes8, 4 + k, 2, 4) = box8[k];
        at(eyes8, 4 + k, 2, 4) = eyes_8[k];
    }
    // Stride 32, anchor 0 (side 512) of the cell in row 1, column 0.
    at(scores32, 2, 1, 0) = 5;
    // Below a probability of 0.6, as every other anchor (0.5).
    at(scores32, 1, 0, 2) = 4;
    at(scores32, 3, 0, 2) = 3;

    const std::vector<FaceCandidate> faces =
        decode_retinaface({{scores32, boxes32, eyes32, 32}, {scores8, boxes8, eyes8, 8}}, 0.6);
    ASSERT_EQ(faces.size(), 2u);
    // Anchor centre (0 * 32 + 7.5, 1 * 32 + 7.5), a 512 px square around it.
    EXPECT_EQ(faces[0].box, cv::Rect2d(7.5 - 256, 39.5 - 256, 512, 512));
    EXPECT_NEAR(faces[0].score, 1 / (1 + std::exp(-5.0)), 1e-9);
    EXPECT_EQ(faces[0].first_eye, cv::Point2d(7.5, 39.5));
    // Anchor centre (4 * 8 + 7.5, 2 * 8 + 7.5) = (39.5, 23.5); side 16.
    const FaceCandidate& small = faces[1];
    EXPECT_NEAR(small.box.x, 39.5 + 8 - 16, 1e-5);
    EXPECT_NEAR(small.box.y, 23.5 - 4 - 8, 1e-5);
    EXPECT_NEAR(small.box.width, 32, 1e-5);
    EXPECT_NEAR(small.box.height, 16, 1e-5);
    EXPECT_NEAR(small.score, 1 / (1 + std::exp(-2.0)), 1e-9);
    // Eye regressors in units of 16 * 0.1818 + 1 px.
    const double unit = 16 * 0.1818 + 1;
    EXPECT_NEAR(small.first_eye.x, 39.5 - unit, 1e-5);
    EXPECT_NEAR(small.first_eye.y, 23.5 - unit / 2, 1e-5);
    EXPECT_NEAR(small.second_eye.x, 39.5 + unit, 1e-5);

    EXPECT_THROW(decode_retinaface({{scores8, boxes8, eyes32, 8}}, 0.5), std::runtime_error);
    EXPECT_THROW(decode_retinaface({{scores8, boxes8, eyes8, 4}}, 0.5), std::invalid_argument);
}

TEST(RetinaFaceDecoding, SuppressionKeepsTheBestOfOverlappingBoxes) {
    const auto candidate = [](double x, double score) { return FaceCandidate{{x, 0, 100, 100}, score, {}, {}}; };
    // IoU of boxes 100 wide shifted by d: (100 - d) / (100 + d); 0.4 at d = 42.9.
    const std::vector<FaceCandidate> kept =
        suppress_overlaps({candidate(0, 0.7), candidate(40, 0.9), candidate(85, 0.8), candidate(300, 0.5)}, 0.4);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].box.x, 40);   // the best, which takes the box at 0 (IoU 0.43)
    EXPECT_EQ(kept[1].box.x, 85);   // IoU 0.38 with the best, below 0.4
    EXPECT_EQ(kept[2].box.x, 300);
}

// The astronaut's face pasted at three sizes on grey, and the astronaut and
// cameraman photos themselves: a candidate falls on each face, its eyes on
// the face with the image-left eye first, and none anywhere else is strong.
TEST(RetinaFaceNetwork, CandidatesFallOnTheFaces) {
    const tavro::test::ScratchDir dir;
    const std::vector<tavro::test::PlacedFace> placed = tavro::test::write_face_composite(
        dir.file("faces.jpg"), 1100, 700, {{40, 60, 40}, {260, 200, 110}, {600, 80, 300}}, 3.0);
    struct Case {
        std::filesystem::path file;
        std::vector<cv::Rect2d> faces;
    };
    std::vector<cv::Rect2d> composite_faces;
    for (const auto& f : placed) composite_faces.emplace_back(f.left, f.top, f.width, f.height);
    const Case cases[] = {{dir.file("faces.jpg"), composite_faces},
                          {tavro::test::sample("astronaut.png"), {{175, 55, 100, 120}}},
                          {tavro::test::sample("camera.png"), {{192, 110, 64, 90}}}};
    RetinaFaceNetwork network;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const std::vector<FaceCandidate> candidates = network.detect(rgb_of(c.file));
        for (const cv::Rect2d& face : c.faces) {
            const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const FaceCandidate& candidate) {
                return candidate.score >= 0.9 && iou(candidate.box, face) >= 0.5;
            });
            ASSERT_NE(found, candidates.end()) << "no candidate on the face at " << face;
            EXPECT_TRUE(face.contains(found->first_eye) && face.contains(found->second_eye));
            EXPECT_LT(found->first_eye.x, found->second_eye.x);
        }
        for (const FaceCandidate& candidate : candidates) {
            const bool on_a_face = std::any_of(c.faces.begin(), c.faces.end(), [&](const cv::Rect2d& face) {
                return (face & candidate.box).area() > 0;
            });
            EXPECT_TRUE(on_a_face || candidate.score < 0.8) << candidate.box << " scored " << candidate.score;
        }
        for (std::size_t i = 1; i < candidates.size(); ++i) EXPECT_GE(candidates[i - 1].score, candidates[i].score);
    }
}

}  // namespace
