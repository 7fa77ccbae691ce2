// The rewritten model against the model as fetched, the XNNPACK network
// against OpenCV's dnn on the same model, and the decoding of its NCHW
// outputs.
#include <gtest/gtest.h>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <vips/vips.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "opened_image.h"
#include "worker/faces/blazeface_decoding.h"
#include "worker/faces/blazeface_network.h"
#include "worker/faces/embedded_face_model.h"
#include "worker/faces/onnx_graph.h"
#include "worker/decode/vips/vips_runtime.h"

namespace {

using namespace tavro::worker;

cv::Mat nchw(int channels, int rows, int cols) {
    const int shape[] = {1, channels, rows, cols};
    return cv::Mat(4, shape, CV_32F, cv::Scalar::all(-20));
}

float& at(cv::Mat& blob, int channel, int row, int col) { return blob.ptr<float>(0, channel, row)[col]; }

// One anchor above the threshold on each level, at a cell off the diagonal,
// so that swapped rows and columns or misplaced planes show.
TEST(BlazeFaceDecoding, FindsComeFromTheirCellAnchorAndPlanes) {
    cv::Mat scores16 = nchw(2, 4, 6), boxes16 = nchw(32, 4, 6), scores32 = nchw(6, 2, 3), boxes32 = nchw(96, 2, 3);
    boxes16 = cv::Scalar::all(0);
    boxes32 = cv::Scalar::all(0);
    at(scores16, 1, 2, 5) = 2.0f;  // anchor 1 of the cell in row 2, column 5
    const float values16[] = {3, -4, 20, 24, -5, -6, 5, -6};
    for (int k = 0; k < 8; ++k) at(boxes16, 16 + k, 2, 5) = values16[k];
    at(scores32, 4, 1, 0) = 1.0f;  // anchor 4 of the cell in row 1, column 0
    for (int k = 0; k < 4; ++k) at(boxes32, 4 * 16 + k, 1, 0) = (k < 2 ? 0.0f : 64.0f);
    at(scores32, 5, 0, 2) = -1.0f;  // below a score of 0.5

    const std::vector<FaceCandidate> faces =
        decode_blazeface({{scores16, boxes16, 2, 16}, {scores32, boxes32, 6, 32}}, 0.5);
    ASSERT_EQ(faces.size(), 2u);
    // Cell centre (5.5 * 16, 2.5 * 16) = (88, 40), then the offsets.
    EXPECT_EQ(faces[0].box, cv::Rect2d(88 + 3 - 10, 40 - 4 - 12, 20, 24));
    EXPECT_NEAR(faces[0].score, 1 / (1 + std::exp(-2.0)), 1e-9);
    EXPECT_EQ(faces[0].first_eye, cv::Point2d(83, 34));
    EXPECT_EQ(faces[0].second_eye, cv::Point2d(93, 34));
    // Cell centre (0.5 * 32, 1.5 * 32) = (16, 48).
    EXPECT_EQ(faces[1].box, cv::Rect2d(16 - 32, 48 - 32, 64, 64));

    EXPECT_THROW(decode_blazeface({{scores16, boxes32, 2, 16}}, 0.5), std::runtime_error);
}

// At the size it was trained on, the rewritten (NCHW, fully convolutional)
// model gives the fetched model's outputs, reordered.
TEST(BlazeFaceModel, RewriteGivesTheFetchedModelsOutputsAt256) {
    cv::dnn::Net fetched = cv::dnn::readNetFromONNX(TAVRO_FETCHED_MODEL_FILE);
    const auto model = embedded_face_model();
    cv::dnn::Net rewritten = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size());

    cv::Mat rgb(256, 256, CV_8UC3);
    cv::randu(rgb, 0, 255);
    cv::GaussianBlur(rgb, rgb, {9, 9}, 3);
    const int nhwc_shape[] = {1, 256, 256, 3};
    cv::Mat nhwc(4, nhwc_shape, CV_32F);
    rgb.convertTo(cv::Mat(256, 256, CV_32FC3, nhwc.ptr<float>()), CV_32FC3, 1 / 127.5, -1);
    fetched.setInput(nhwc);
    std::vector<cv::Mat> want;
    fetched.forward(want, std::vector<std::string>{"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"});

    rewritten.setInput(cv::dnn::blobFromImage(rgb, 1 / 127.5, {}, cv::Scalar::all(127.5), false, false, CV_32F));
    std::vector<cv::Mat> got;
    rewritten.forward(got, std::vector<std::string>{"scores_16", "scores_32", "boxes_16", "boxes_32"});

    // Fetched: [anchor of cell (row, col, anchor), value]; rewritten: [anchor * values + value, row, col].
    const int grids[] = {16, 8, 16, 8};
    const int anchors[] = {2, 6, 2, 6};
    const int values[] = {1, 1, 16, 16};
    for (int o = 0; o < 4; ++o) {
        ASSERT_EQ(got[o].size[1], anchors[o] * values[o]);
        ASSERT_EQ(got[o].size[2], grids[o]);
        ASSERT_EQ(want[o].total(), got[o].total());
        double worst = 0;
        const float* w = want[o].ptr<float>();
        for (int row = 0; row < grids[o]; ++row)
            for (int col = 0; col < grids[o]; ++col)
                for (int a = 0; a < anchors[o]; ++a)
                    for (int v = 0; v < values[o]; ++v) {
                        const float expected = w[((row * grids[o] + col) * anchors[o] + a) * values[o] + v];
                        const float actual = got[o].ptr<float>(0, a * values[o] + v, row)[col];
                        worst = std::max(worst, static_cast<double>(std::abs(expected - actual)));
                    }
        EXPECT_LT(worst, 1e-3) << "output " << o;
    }

    // And it runs on a larger input, which the fetched model refuses.
    rewritten.setInput(cv::dnn::blobFromImage(cv::Mat(256, 512, CV_8UC3, cv::Scalar::all(90)), 1 / 127.5, {},
                                              cv::Scalar::all(127.5), false, false, CV_32F));
    rewritten.forward(got, std::vector<std::string>{"scores_16", "scores_32", "boxes_16", "boxes_32"});
    EXPECT_EQ(got[0].size[2], 16);
    EXPECT_EQ(got[0].size[3], 32);
    EXPECT_EQ(got[3].size[3], 16);
}

// The reader takes the model's graph whole, and bytes cut short or damaged
// are an error, never a read past their end.
TEST(OnnxGraph, ReadsTheModelAndRefusesDamagedBytes) {
    const auto model = embedded_face_model();
    const OnnxGraph graph = read_onnx_graph(model);
    EXPECT_EQ(graph.nodes.size(), 138u);
    EXPECT_EQ(graph.inputs, std::vector<std::string>{"input"});
    EXPECT_EQ(graph.outputs, (std::vector<std::string>{"scores_16", "scores_32", "boxes_16", "boxes_32"}));
    const OnnxNode& first = graph.nodes.front();
    EXPECT_EQ(first.op_type, "Conv");
    EXPECT_EQ(first.ints.at("kernel_shape"), (std::vector<std::int64_t>{5, 5}));
    EXPECT_EQ(first.ints.at("pads"), (std::vector<std::int64_t>{1, 1, 2, 2}));
    EXPECT_EQ(graph.initializers.at(first.inputs[1]).floats.size(), 24u * 3 * 5 * 5);

    for (const std::size_t kept : {std::size_t{1}, std::size_t{100}, model.size() / 2, model.size() - 1}) {
        EXPECT_THROW(read_onnx_graph(model.first(kept)), std::runtime_error) << kept << " bytes";
    }
    // A field whose length runs past the end, and a varint that never ends.
    const unsigned char too_long[] = {0x3a, 0xff, 0x01, 0x00};
    const unsigned char endless[] = {0x3a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_THROW(read_onnx_graph(too_long), std::runtime_error);
    EXPECT_THROW(read_onnx_graph(endless), std::runtime_error);
}

cv::Mat sample_rgb(const std::string& name) {
    tavro::test::start_decoders();
    const std::filesystem::path path = std::filesystem::path(TAVRO_SAMPLES_DIR) / name;
    GObjectPtr<VipsImage> image(vips_image_new_from_file(path.c_str(), nullptr));
    if (!image) throw std::runtime_error(take_vips_error());
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    cv::Mat rgb = cv::Mat(vips_image_get_height(image.get()), vips_image_get_width(image.get()),
                          CV_8UC(vips_image_get_bands(image.get())), memory)
                      .clone();
    g_free(memory);
    if (rgb.channels() == 1) cv::cvtColor(rgb, rgb, cv::COLOR_GRAY2RGB);
    return rgb;
}

// Real photos at the tile size and at sizes of whole tiers, including one
// that is not square, where swapped axes or a misread padding would show.
TEST(BlazeFaceNetwork, GivesOpenCvDnnsOutputsOnTheSameModel) {
    const auto model = embedded_face_model();
    cv::dnn::Net reference = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size());
    struct Case {
        const char* sample;
        cv::Size input;
    };
    for (const Case& c : {Case{"astronaut.png", {256, 256}}, Case{"chelsea.png", {256, 256}},
                          Case{"camera.png", {256, 256}}, Case{"astronaut.png", {512, 352}},
                          Case{"chelsea.png", {192, 448}}}) {
        cv::Mat input;
        cv::resize(sample_rgb(c.sample), input, c.input, 0, 0, cv::INTER_AREA);
        reference.setInput(cv::dnn::blobFromImage(input, 1 / 127.5, {}, cv::Scalar::all(127.5), false, false, CV_32F));
        std::vector<cv::Mat> want;
        reference.forward(want, std::vector<std::string>{"scores_16", "scores_32", "boxes_16", "boxes_32"});

        BlazeFaceNetwork network(c.input);
        const BlazeFaceOutputs got = network.forward(input);
        const cv::Mat* outputs[] = {&got.scores_16, &got.scores_32, &got.boxes_16, &got.boxes_32};
        for (int o = 0; o < 4; ++o) {
            SCOPED_TRACE(std::string(c.sample) + " at " + std::to_string(c.input.width) + "x" +
                         std::to_string(c.input.height) + ", output " + std::to_string(o));
            ASSERT_EQ(outputs[o]->dims, 4);
            for (int d = 0; d < 4; ++d) ASSERT_EQ(outputs[o]->size[d], want[o].size[d]);
            // Within 1e-3 of each value, relative to values above 1: logits
            // of -30 and boxes of 200 px differ in their last float bits
            // after sixty layers summed in another order.
            cv::Mat scale = cv::max(cv::abs(want[o]), 1.0);
            cv::Mat error;
            cv::divide(cv::abs(*outputs[o] - want[o]), scale, error);
            EXPECT_LT(cv::norm(error, cv::NORM_INF), 1e-3);
        }
    }
    EXPECT_THROW(BlazeFaceNetwork({250, 256}), std::invalid_argument);
}

}  // namespace
