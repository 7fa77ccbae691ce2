// The embedded BlazeFace model as a list of layers whose weights are in
// XNNPACK's layouts (NHWC), read once per process.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tavro::worker {

struct BlazeFaceLayer {
    enum class Kind { Convolution, DepthwiseConvolution, Add, MaxPooling, ChannelPad, Relu };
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
};

struct BlazeFaceGraph {
    std::vector<BlazeFaceLayer> layers;  // in an order that runs each after its inputs
    int value_count = 0;
    // Values of the score and regressor outputs of the stride-16 and stride-32 grids.
    int scores_16 = 0, scores_32 = 0, boxes_16 = 0, boxes_32 = 0;
};

// The model embedded in the library, read on first use. Never destroyed:
// networks built from it keep pointers into its weights. Throws
// std::runtime_error if the model holds a layer that this reader does not know.
const BlazeFaceGraph& blazeface_graph();

}  // namespace tavro::worker
