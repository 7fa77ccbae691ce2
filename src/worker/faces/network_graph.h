// A convolutional model embedded as ONNX, as a list of layers whose weights
// are in XNNPACK's layouts (NHWC): the face detectors and the landmark
// model's face-presence branch, each read once per process.
#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tavro::worker {

struct NetworkLayer {
    // Concat joins its inputs' channels in order; Upsampling doubles both
    // sides, each pixel repeated (nearest).
    enum class Kind {
        Convolution, DepthwiseConvolution, Add, MaxPooling, ChannelPad, Relu, PRelu, Concat, Upsampling
    };
    Kind kind;
    std::vector<int> inputs;  // value numbers; value 0 is the network's input
    int output = 0;
    bool relu = false;  // a ReLU that followed the layer, folded into its output
    // Convolutions and pooling.
    int kernel_height = 0, kernel_width = 0, stride_height = 1, stride_width = 1;
    std::array<int, 4> padding{};  // top, right, bottom, left
    int input_channels = 0, output_channels = 0;
    std::vector<float> filter;  // [out][kh][kw][in], depthwise [kh][kw][channels]
    std::vector<float> bias;    // empty for a depthwise convolution without one
    int added_channels = 0;     // channels of zeros a ChannelPad appends
    std::vector<float> slopes;  // a PReLU's, one a channel
};

struct NetworkGraph {
    std::vector<NetworkLayer> layers;  // in an order that runs each after its inputs
    int value_count = 0;
    std::vector<int> outputs;  // the values of the outputs asked for, in that order
};

// The layers of an ONNX model that produce `outputs` (names of its graph
// outputs). Throws std::runtime_error if the model holds a layer that this
// reader does not know.
NetworkGraph read_network_graph(std::span<const unsigned char> onnx, const std::vector<std::string>& outputs);

// The models embedded in the library, read on first use. Never destroyed:
// networks built from them keep pointers into their weights.
// BlazeFace: the score logits and box regressors of the stride-16 and
// stride-32 grids, in that order.
const NetworkGraph& blazeface_graph();
// The face landmark model's face-presence logit (1x1x1).
const NetworkGraph& face_landmark_graph();
// RetinaFace: per stride 32, 16 and 8 in turn, the score logits (4
// channels: background of anchors 0 and 1, then face), the box regressors
// (8: dx, dy, dw, dh per anchor) and the eyes' regressors (8: x, y of the
// image-left eye then the other, per anchor).
const NetworkGraph& retinaface_graph();

}  // namespace tavro::worker
