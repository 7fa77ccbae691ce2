#include "worker/faces/blazeface_network.h"

#include <xnnpack.h>

#include <array>
#include <limits>
#include <stdexcept>
#include <string>

#include "worker/faces/blazeface_decoding.h"
#include "worker/faces/blazeface_graph.h"

namespace tavro::worker {
namespace {

void check(xnn_status status, const char* what) {
    if (status != xnn_status_success)
        throw std::runtime_error(std::string("the face network could not ") + what + " (XNNPACK status " +
                                 std::to_string(static_cast<int>(status)) + ")");
}

void start_xnnpack() {
    // Once per process; later calls only count.
    static const xnn_status status = xnn_initialize(nullptr);
    check(status, "start");
}

struct SubgraphDeleter {
    void operator()(xnn_subgraph* subgraph) const { xnn_delete_subgraph(subgraph); }
};
struct RuntimeDeleter {
    void operator()(xnn_runtime* runtime) const { xnn_delete_runtime(runtime); }
};

// Height, width and channels of a value (batch 1, NHWC).
using Shape = std::array<std::size_t, 3>;

// External ids: the input, then the four outputs.
constexpr std::uint32_t kInputId = 0;
constexpr std::uint32_t kOutputIds[] = {1, 2, 3, 4};
constexpr std::uint32_t kExternalIds = 5;

std::size_t windowed(std::size_t length, int before, int after, int kernel, int stride) {
    const long span = static_cast<long>(length) + before + after - kernel;
    if (span < 0) throw std::runtime_error("the face network's input is too small");
    return static_cast<std::size_t>(span / stride + 1);
}

}  // namespace

// The runtime and the buffers it reads and writes, sized for one input.
struct BlazeFaceNetwork::Runtime {
    std::unique_ptr<xnn_runtime, RuntimeDeleter> runtime;
    std::vector<float> input;  // NHWC, with the slack XNNPACK may read past the end
    std::array<std::vector<float>, 4> outputs;
    std::array<Shape, 4> output_shapes{};
};

BlazeFaceNetwork::BlazeFaceNetwork(cv::Size input) : input_size_(input), runtime_(std::make_unique<Runtime>()) {
    if (input.width <= 0 || input.height <= 0 || input.width % 32 || input.height % 32)
        throw std::invalid_argument("the face network's input sides must be multiples of 32");
    start_xnnpack();
    const BlazeFaceGraph& graph = blazeface_graph();

    xnn_subgraph_t made = nullptr;
    check(xnn_create_subgraph(kExternalIds, 0, &made), "make its graph");
    const std::unique_ptr<xnn_subgraph, SubgraphDeleter> subgraph(made);
    const std::array<int, 4> outputs = {graph.scores_16, graph.scores_32, graph.boxes_16, graph.boxes_32};

    std::vector<Shape> shapes(graph.value_count);
    std::vector<std::uint32_t> ids(graph.value_count, XNN_INVALID_VALUE_ID);
    const auto define = [&](int value, const Shape& shape) {
        shapes[value] = shape;
        std::uint32_t external = XNN_INVALID_VALUE_ID;
        std::uint32_t flags = 0;
        if (value == 0) {
            external = kInputId;
            flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
        }
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            if (outputs[o] == value) {
                external = kOutputIds[o];
                flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
                runtime_->output_shapes[o] = shape;
            }
        }
        const std::size_t dims[] = {1, shape[0], shape[1], shape[2]};
        check(xnn_define_tensor_value(subgraph.get(), xnn_datatype_fp32, 4, dims, nullptr, external, flags,
                                      &ids[value]),
              "define a tensor");
    };
    const auto constant = [&](const std::vector<float>& data, std::size_t dim_count, const std::size_t* dims) {
        if (data.empty()) return XNN_INVALID_VALUE_ID;
        std::uint32_t id = XNN_INVALID_VALUE_ID;
        check(xnn_define_tensor_value(subgraph.get(), xnn_datatype_fp32, dim_count, dims, data.data(),
                                      XNN_INVALID_VALUE_ID, 0, &id),
              "define a weight");
        return id;
    };
    define(0, {static_cast<std::size_t>(input.height), static_cast<std::size_t>(input.width), 3});

    constexpr float kNoBound = std::numeric_limits<float>::infinity();
    for (const BlazeFaceLayer& layer : graph.layers) {
        const Shape& in = shapes[layer.inputs[0]];
        const float low = layer.relu ? 0.0f : -kNoBound;
        const auto& pad = layer.padding;
        using Kind = BlazeFaceLayer::Kind;
        if (layer.kind == Kind::Convolution || layer.kind == Kind::DepthwiseConvolution) {
            if (in[2] != static_cast<std::size_t>(layer.input_channels))
                throw std::runtime_error("the face model's channels do not add up");
            define(layer.output, {windowed(in[0], pad[0], pad[2], layer.kernel_height, layer.stride_height),
                                  windowed(in[1], pad[3], pad[1], layer.kernel_width, layer.stride_width),
                                  static_cast<std::size_t>(layer.output_channels)});
            const std::size_t channels = static_cast<std::size_t>(layer.output_channels);
            const std::size_t bias_dims[] = {channels};
            if (layer.kind == Kind::Convolution) {
                const std::size_t filter_dims[] = {channels, static_cast<std::size_t>(layer.kernel_height),
                                                   static_cast<std::size_t>(layer.kernel_width), in[2]};
                check(xnn_define_convolution_2d(subgraph.get(), pad[0], pad[1], pad[2], pad[3], layer.kernel_height,
                                                layer.kernel_width, layer.stride_height, layer.stride_width, 1, 1, 1,
                                                in[2], channels, low, kNoBound, ids[layer.inputs[0]],
                                                constant(layer.filter, 4, filter_dims),
                                                constant(layer.bias, 1, bias_dims), ids[layer.output], 0),
                      "define a convolution");
            } else {
                const std::size_t filter_dims[] = {1, static_cast<std::size_t>(layer.kernel_height),
                                                   static_cast<std::size_t>(layer.kernel_width), channels};
                check(xnn_define_depthwise_convolution_2d(
                          subgraph.get(), pad[0], pad[1], pad[2], pad[3], layer.kernel_height, layer.kernel_width,
                          layer.stride_height, layer.stride_width, 1, 1, 1, channels, low, kNoBound,
                          ids[layer.inputs[0]], constant(layer.filter, 4, filter_dims),
                          constant(layer.bias, 1, bias_dims), ids[layer.output], 0),
                      "define a depthwise convolution");
            }
        } else if (layer.kind == Kind::Add) {
            if (shapes[layer.inputs[1]] != in) throw std::runtime_error("the face model adds unequal shapes");
            define(layer.output, in);
            check(xnn_define_add2(subgraph.get(), low, kNoBound, ids[layer.inputs[0]], ids[layer.inputs[1]],
                                  ids[layer.output], 0),
                  "define a sum");
        } else if (layer.kind == Kind::MaxPooling) {
            define(layer.output, {windowed(in[0], pad[0], pad[2], layer.kernel_height, layer.stride_height),
                                  windowed(in[1], pad[3], pad[1], layer.kernel_width, layer.stride_width), in[2]});
            check(xnn_define_max_pooling_2d(subgraph.get(), pad[0], pad[1], pad[2], pad[3], layer.kernel_height,
                                            layer.kernel_width, layer.stride_height, layer.stride_width, 1, 1, low,
                                            kNoBound, ids[layer.inputs[0]], ids[layer.output], 0),
                  "define a pooling");
        } else if (layer.kind == Kind::ChannelPad) {
            define(layer.output, {in[0], in[1], in[2] + static_cast<std::size_t>(layer.added_channels)});
            const std::size_t before[] = {0, 0, 0, 0};
            const std::size_t after[] = {0, 0, 0, static_cast<std::size_t>(layer.added_channels)};
            check(xnn_define_static_constant_pad(subgraph.get(), before, after, 0.0f, ids[layer.inputs[0]],
                                                 ids[layer.output], 0),
                  "define a padding");
        } else {
            define(layer.output, in);
            check(xnn_define_clamp(subgraph.get(), 0.0f, kNoBound, ids[layer.inputs[0]], ids[layer.output], 0),
                  "define a ReLU");
        }
    }

    xnn_runtime_t runtime = nullptr;
    // No thread pool: a run stays on the calling thread, and the search
    // spreads whole runs over its own threads.
    check(xnn_create_runtime_v2(subgraph.get(), nullptr, 0, &runtime), "be set up");
    runtime_->runtime.reset(runtime);
    runtime_->input.resize(static_cast<std::size_t>(input.area()) * 3 + XNN_EXTRA_BYTES / sizeof(float));
    std::array<xnn_external_value, 5> externals{};
    externals[0] = {kInputId, runtime_->input.data()};
    for (std::size_t o = 0; o < 4; ++o) {
        const Shape& shape = runtime_->output_shapes[o];
        runtime_->outputs[o].resize(shape[0] * shape[1] * shape[2] + XNN_EXTRA_BYTES / sizeof(float));
        externals[o + 1] = {kOutputIds[o], runtime_->outputs[o].data()};
    }
    check(xnn_setup_runtime(runtime, externals.size(), externals.data()), "take its buffers");
}

BlazeFaceNetwork::~BlazeFaceNetwork() = default;

BlazeFaceOutputs BlazeFaceNetwork::forward(const cv::Mat& input_rgb) {
    if (input_rgb.type() != CV_8UC3 || input_rgb.size() != input_size_)
        throw std::invalid_argument("the face network's input has the wrong size or type");
    // NHWC floats in [-1, 1].
    cv::Mat floats(input_size_, CV_32FC3, runtime_->input.data());
    input_rgb.convertTo(floats, CV_32FC3, 1.0 / 127.5, -1.0);
    check(xnn_invoke_runtime(runtime_->runtime.get()), "run");

    std::array<cv::Mat, 4> nchw;
    for (std::size_t o = 0; o < 4; ++o) {
        const auto [rows, cols, channels] = runtime_->output_shapes[o];
        const int shape[] = {1, static_cast<int>(channels), static_cast<int>(rows), static_cast<int>(cols)};
        nchw[o].create(4, shape, CV_32F);
        float* out = nchw[o].ptr<float>();
        const float* in = runtime_->outputs[o].data();
        const std::size_t plane = rows * cols;
        for (std::size_t cell = 0; cell < plane; ++cell)
            for (std::size_t c = 0; c < channels; ++c) out[c * plane + cell] = in[cell * channels + c];
    }
    return {nchw[0], nchw[1], nchw[2], nchw[3]};
}

std::vector<FaceCandidate> BlazeFaceNetwork::detect(const cv::Mat& input_rgb, double min_score) {
    const BlazeFaceOutputs out = forward(input_rgb);
    return decode_blazeface({{out.scores_16, out.boxes_16, 2, 16}, {out.scores_32, out.boxes_32, 6, 32}}, min_score);
}

}  // namespace tavro::worker
