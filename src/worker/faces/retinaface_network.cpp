/*
 * Pads an RGB image to a size the network accepts, runs it and turns the outputs into face
 * candidates. forward() rebuilds the network when the padded size changes, writes the pixels
 * straight into its input buffer, and reorders each output into a member that the next call
 * overwrites. detect() hands those matrices by reference to the decoder, then suppresses overlaps.
 */
#include "worker/faces/retinaface_network.h"

#include <stdexcept>

#include "worker/faces/network_graph.h"
#include "worker/faces/retinaface_decoding.h"

namespace tavro::worker {
namespace {

constexpr int kStrides[] = {32, 16, 8};

// The model was trained on (x - 127.5) / 128 of RGB 0..255.
constexpr double kInputScale = 1.0 / 128;
constexpr double kInputShift = -127.5 / 128;

// Integer division drops the remainder: 500 gives 531 / 32 = 16, so 512, and 512 itself stays 512.
int rounded_up(int side) { return (side + 31) / 32 * 32; }

}  // namespace

cv::Size RetinaFaceNetwork::input_size_for(cv::Size size) {
    return {rounded_up(size.width), rounded_up(size.height)};
}

const RetinaFaceOutputs& RetinaFaceNetwork::forward(const cv::Mat& rgb) {
    if (rgb.empty() || rgb.type() != CV_8UC3)
        throw std::invalid_argument("RetinaFace takes a non-empty 8-bit RGB image");
    const cv::Size input = input_size_for(rgb.size());
    if (!network_ || input != input_size_) {
        network_.reset();  // the old runtime's memory goes before the new one's is taken
        network_ = std::make_unique<XnnpackNetwork>(retinaface_graph(), input);
        // Set only after the build succeeds: if it throws, network_ is null and the next call
        // builds again.
        input_size_ = input;
    }
    // NHWC floats, normalized; the padding is black.
    cv::Mat floats(input, CV_32FC3, network_->input());
    rgb.convertTo(floats(cv::Rect({}, rgb.size())), CV_32FC3, kInputScale, kInputShift);
    const cv::Scalar black = cv::Scalar::all(kInputShift);
    // The buffer still holds the last image, so both strips are cleared on every run; either may
    // be empty.
    floats(cv::Rect(rgb.cols, 0, input.width - rgb.cols, input.height)).setTo(black);
    floats(cv::Rect(0, rgb.rows, rgb.cols, input.height - rgb.rows)).setTo(black);
    network_->run();

    for (std::size_t o = 0; o < outputs_.levels.size(); ++o) {
        const auto [rows, cols, channels] = network_->output_shape(o);
        const int shape[] = {1, static_cast<int>(channels), static_cast<int>(rows), static_cast<int>(cols)};
        cv::Mat& nchw = outputs_.levels[o];
        nchw.create(4, shape, CV_32F);
        float* out = nchw.ptr<float>();
        const float* in = network_->output(o);
        const std::size_t plane = rows * cols;
        // With 16x16 cells and 4 channels, channel 1 of cell 2 moves from index 9 to 258.
        for (std::size_t cell = 0; cell < plane; ++cell)
            for (std::size_t c = 0; c < channels; ++c) out[c * plane + cell] = in[cell * channels + c];
    }
    return outputs_;
}

std::vector<FaceCandidate> RetinaFaceNetwork::detect(const cv::Mat& rgb, double min_probability) {
    const RetinaFaceOutputs& out = forward(rgb);
    std::vector<RetinaFaceLevel> levels;
    // The graph must list its outputs as scores, boxes, eyes for each stride, in the order of
    // kStrides.
    for (int level = 0; level < 3; ++level)
        levels.push_back({out.scores(level), out.boxes(level), out.eyes(level), kStrides[level]});
    return suppress_overlaps(decode_retinaface(levels, min_probability), kRetinaFaceMaxIoU);
}

}  // namespace tavro::worker
