/*
 * Runs the network on one image at a time: pixels are scaled straight into the network's input
 * buffer, the run fills its output buffers, and these are copied into the channel-first matrices
 * that the decoding reads. The copies own their memory, so a later run leaves them unchanged.
 */
#include "worker/faces/blazeface_network.h"

#include <array>
#include <stdexcept>

#include "worker/faces/blazeface_decoding.h"
#include "worker/faces/network_graph.h"

namespace tavro::worker {
namespace {

// Called from the initialiser list, so a bad size throws before the network is built.
cv::Size checked_input(cv::Size input) {
    if (input.width <= 0 || input.height <= 0 || input.width % 32 || input.height % 32)
        throw std::invalid_argument("the face network's input sides must be multiples of 32");
    return input;
}

}  // namespace

BlazeFaceNetwork::BlazeFaceNetwork(cv::Size input)
    : input_size_(checked_input(input)), network_(blazeface_graph(), input) {}

BlazeFaceOutputs BlazeFaceNetwork::forward(const cv::Mat& input_rgb) {
    if (input_rgb.type() != CV_8UC3 || input_rgb.size() != input_size_)
        throw std::invalid_argument("the face network's input has the wrong size or type");
    // NHWC floats in [-1, 1].
    cv::Mat floats(input_size_, CV_32FC3, network_.input());
    // Maps 0 to -1 and 255 to 1. The destination already has this size and type, so convertTo
    // keeps its buffer and writes into the network's own input.
    input_rgb.convertTo(floats, CV_32FC3, 1.0 / 127.5, -1.0);
    network_.run();

    std::array<cv::Mat, 4> nchw;
    for (std::size_t o = 0; o < 4; ++o) {
        const auto [rows, cols, channels] = network_.output_shape(o);
        const int shape[] = {1, static_cast<int>(channels), static_cast<int>(rows), static_cast<int>(cols)};
        nchw[o].create(4, shape, CV_32F);
        float* out = nchw[o].ptr<float>();
        const float* in = network_.output(o);
        const std::size_t plane = rows * cols;
        for (std::size_t cell = 0; cell < plane; ++cell)
            for (std::size_t c = 0; c < channels; ++c) out[c * plane + cell] = in[cell * channels + c];
    }
    return {nchw[0], nchw[1], nchw[2], nchw[3]};
}

std::vector<FaceCandidate> BlazeFaceNetwork::detect(const cv::Mat& input_rgb, double min_score) {
    const BlazeFaceOutputs out = forward(input_rgb);
    // The levels hold references to the matrices in out, which must therefore live until decoding
    // returns.
    return decode_blazeface({{out.scores_16, out.boxes_16, 2, 16}, {out.scores_32, out.boxes_32, 6, 32}}, min_score);
}

}  // namespace tavro::worker
