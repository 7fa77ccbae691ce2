/*
 * Translates a list of layers into an XNNPACK subgraph for one fixed input size, and keeps the
 * runtime made from it with its input and output buffers. The constructor does all the work: it
 * defines a tensor for each value as its layer comes up, adds one or more operators a layer,
 * creates the runtime and binds the buffers. After that a caller fills input(), calls run() and
 * reads output() by the shape in output_shape(). A failing XNNPACK call or an inconsistent model
 * ends in an exception, so a network that exists is ready to run.
 */
#include "worker/faces/xnnpack_network.h"

#include <xnnpack.h>

#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro::worker {
namespace {

// Turns a failed XNNPACK status into an exception; `what` completes the sentence "could not ...",
// so it has to be a verb phrase.
void check(xnn_status status, const char* what) {
    if (status != xnn_status_success)
        throw std::runtime_error(std::string("a face network could not ") + what + " (XNNPACK status " +
                                 std::to_string(static_cast<int>(status)) + ")");
}

// The static is initialized by the first caller while other threads wait for it. Its status is
// kept, so after a failed start every later network throws here too.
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

using Shape = XnnpackNetwork::Shape;

// External ids: the input, then the outputs.
constexpr std::uint32_t kInputId = 0;

// Number of window positions along one side, a last partial step being dropped. With length 512,
// padding 0 and 1, kernel 3 and stride 2, the span is 510 and the result 256. The sum is signed so
// that an input shorter than the kernel shows up as negative instead of wrapping round.
std::size_t windowed(std::size_t length, int before, int after, int kernel, int stride) {
    const long span = static_cast<long>(length) + before + after - kernel;
    if (span < 0) throw std::runtime_error("a face network's input is too small");
    return static_cast<std::size_t>(span / stride + 1);
}

}  // namespace

// The runtime and the buffers it reads and writes, sized for one input.
struct XnnpackNetwork::Runtime {
    // Weights the network makes for itself (upsampling's), which stay put
    // as more are added: XNNPACK keeps pointers to them.
    std::deque<std::vector<float>> own_weights;
    // Declared after own_weights, so it is destroyed before the weights it points to.
    std::unique_ptr<xnn_runtime, RuntimeDeleter> runtime;
    std::vector<float> input;  // NHWC, with the slack XNNPACK may read past the end
    std::vector<std::vector<float>> outputs;
    std::vector<Shape> output_shapes;
};

// Layers have to come in running order: each reads the shapes and ids of its inputs, which are
// filled in only when the layer that makes them is reached. Value 0 is the network's input.
XnnpackNetwork::XnnpackNetwork(const NetworkGraph& graph, cv::Size input) : runtime_(std::make_unique<Runtime>()) {
    start_xnnpack();
    const std::size_t output_count = graph.outputs.size();
    runtime_->outputs.resize(output_count);
    runtime_->output_shapes.resize(output_count);

    // The external ids are 0 for the input and 1 to output_count for the outputs, hence one more
    // than the outputs.
    xnn_subgraph_t made = nullptr;
    check(xnn_create_subgraph(static_cast<std::uint32_t>(output_count + 1), 0, &made), "make its graph");
    // Owned at once, so that an exception from any later definition still frees it. The runtime
    // outlives it: the subgraph goes when the constructor returns.
    const std::unique_ptr<xnn_subgraph, SubgraphDeleter> subgraph(made);
    const std::vector<int>& outputs = graph.outputs;

    // Both tables are indexed by the graph's value numbers and sized in full here. They must not
    // grow later, because the layer loop holds references into `shapes`.
    std::vector<Shape> shapes(graph.value_count);
    std::vector<std::uint32_t> ids(graph.value_count, XNN_INVALID_VALUE_ID);
    // Records a value's shape (rows, columns, channels) and makes its tensor with a batch of 1.
    // Only the input and the listed outputs get an external id, which ties them to caller-visible
    // buffers; the memory of the others is the runtime's own business.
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
                external = static_cast<std::uint32_t>(o + 1);
                flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
                runtime_->output_shapes[o] = shape;
            }
        }
        const std::size_t dims[] = {1, shape[0], shape[1], shape[2]};
        check(xnn_define_tensor_value(subgraph.get(), xnn_datatype_fp32, 4, dims, nullptr, external, flags,
                                      &ids[value]),
              "define a tensor");
    };
    // Makes a tensor from fixed weights. XNNPACK is given the pointer, not a copy, so the vector
    // has to outlive the network and keep its place. Empty data gives the invalid id, which a
    // convolution takes to mean that it has no bias.
    const auto constant = [&](const std::vector<float>& data, std::size_t dim_count, const std::size_t* dims) {
        if (data.empty()) return XNN_INVALID_VALUE_ID;
        std::uint32_t id = XNN_INVALID_VALUE_ID;
        check(xnn_define_tensor_value(subgraph.get(), xnn_datatype_fp32, dim_count, dims, data.data(),
                                      XNN_INVALID_VALUE_ID, 0, &id),
              "define a weight");
        return id;
    };
    // A tensor of the runtime's own between layers, for layers made of several operators.
    const auto internal = [&](const Shape& shape) {
        const std::size_t dims[] = {1, shape[0], shape[1], shape[2]};
        std::uint32_t id = XNN_INVALID_VALUE_ID;
        check(xnn_define_tensor_value(subgraph.get(), xnn_datatype_fp32, 4, dims, nullptr, XNN_INVALID_VALUE_ID, 0,
                                      &id),
              "define a tensor");
        return id;
    };
    // Moves the values into own_weights first and defines the tensor from their final place, since
    // a local vector would be gone before the runtime uses it.
    const auto own_weight = [&](std::vector<float> values, std::size_t dim_count, const std::size_t* dims) {
        return constant(runtime_->own_weights.emplace_back(std::move(values)), dim_count, dims);
    };
    define(0, {static_cast<std::size_t>(input.height), static_cast<std::size_t>(input.width), 3});

    constexpr float kNoBound = std::numeric_limits<float>::infinity();
    for (const NetworkLayer& layer : graph.layers) {
        const Shape& in = shapes[layer.inputs[0]];
        // A ReLU that follows a layer is folded into it as a lower output bound of 0, which saves
        // an operator; minus infinity leaves the output as it is.
        const float low = layer.relu ? 0.0f : -kNoBound;
        // Ordered top, right, bottom, left, as XNNPACK takes it: rows use entries 0 and 2, columns
        // 3 and 1.
        const auto& pad = layer.padding;
        using Kind = NetworkLayer::Kind;
        if (layer.kind == Kind::Convolution || layer.kind == Kind::DepthwiseConvolution) {
            if (in[2] != static_cast<std::size_t>(layer.input_channels))
                throw std::runtime_error("a face model's channels do not add up");
            define(layer.output, {windowed(in[0], pad[0], pad[2], layer.kernel_height, layer.stride_height),
                                  windowed(in[1], pad[3], pad[1], layer.kernel_width, layer.stride_width),
                                  static_cast<std::size_t>(layer.output_channels)});
            const std::size_t channels = static_cast<std::size_t>(layer.output_channels);
            const std::size_t bias_dims[] = {channels};
            if (layer.kind == Kind::Convolution) {
                // Filters are laid out as output channel, row, column, input channel; the weights
                // in the graph must already be in this order.
                const std::size_t filter_dims[] = {channels, static_cast<std::size_t>(layer.kernel_height),
                                                   static_cast<std::size_t>(layer.kernel_width), in[2]};
                check(xnn_define_convolution_2d(subgraph.get(), pad[0], pad[1], pad[2], pad[3], layer.kernel_height,
                                                layer.kernel_width, layer.stride_height, layer.stride_width, 1, 1, 1,
                                                in[2], channels, low, kNoBound, ids[layer.inputs[0]],
                                                constant(layer.filter, 4, filter_dims),
                                                constant(layer.bias, 1, bias_dims), ids[layer.output], 0),
                      "define a convolution");
            } else {
                // One filter a channel, with the channel index last, unlike the ordinary
                // convolution. The depth multiplier is 1, so the layer's output channels have to
                // equal its input's.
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
            // XNNPACK's addition would stretch a side of 1 to fit the other operand, so unequal
            // shapes are refused here rather than left to it.
            if (shapes[layer.inputs[1]] != in) throw std::runtime_error("a face model adds unequal shapes");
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
            // The new channels are zeros after the existing ones; rows and columns are not padded.
            define(layer.output, {in[0], in[1], in[2] + static_cast<std::size_t>(layer.added_channels)});
            const std::size_t before[] = {0, 0, 0, 0};
            const std::size_t after[] = {0, 0, 0, static_cast<std::size_t>(layer.added_channels)};
            check(xnn_define_static_constant_pad(subgraph.get(), before, after, 0.0f, ids[layer.inputs[0]],
                                                 ids[layer.output], 0),
                  "define a padding");
        } else if (layer.kind == Kind::PRelu) {
            // One slope a channel, shared by all the pixels of that channel.
            if (layer.slopes.size() != in[2]) throw std::runtime_error("a face model's slopes do not add up");
            define(layer.output, in);
            const std::size_t slope_dims[] = {in[2]};
            check(xnn_define_prelu(subgraph.get(), ids[layer.inputs[0]], constant(layer.slopes, 1, slope_dims),
                                   ids[layer.output], 0),
                  "define a PReLU");
        } else if (layer.kind == Kind::Concat) {
            std::size_t channels = 0;
            for (const int part : layer.inputs) {
                if (shapes[part][0] != in[0] || shapes[part][1] != in[1])
                    throw std::runtime_error("a face model joins maps of unequal sides");
                channels += shapes[part][2];
            }
            const Shape whole{in[0], in[1], channels};
            define(layer.output, whole);
            // This XNNPACK has no concatenation: each part is padded with
            // zero channels to its place in the whole, and the padded parts
            // summed, which is exact (x + 0 is x).
            std::uint32_t sum = XNN_INVALID_VALUE_ID;
            std::size_t offset = 0;
            for (std::size_t p = 0; p < layer.inputs.size(); ++p) {
                const std::size_t part_channels = shapes[layer.inputs[p]][2];
                // For parts of 64 and 32 channels the whole has 96: the first gets 0 zeros before
                // and 32 after, the second 64 before and 0 after. `offset` may advance only once
                // both arrays are made.
                const std::size_t before[] = {0, 0, 0, offset};
                const std::size_t after[] = {0, 0, 0, channels - offset - part_channels};
                offset += part_channels;
                const std::uint32_t padded = internal(whole);
                check(xnn_define_static_constant_pad(subgraph.get(), before, after, 0.0f, ids[layer.inputs[p]],
                                                     padded, 0),
                      "define a padding");
                if (p == 0) {
                    sum = padded;
                    continue;
                }
                // The last sum writes to the layer's own output and alone applies its ReLU bound;
                // the ones before it go to internal tensors, unbounded. Three parts thus take one
                // internal sum and then the final one.
                const bool last = p + 1 == layer.inputs.size();
                const std::uint32_t total = last ? ids[layer.output] : internal(whole);
                check(xnn_define_add2(subgraph.get(), last ? low : -kNoBound, kNoBound, sum, padded, total, 0),
                      "define a sum");
                sum = total;
            }
        } else if (layer.kind == Kind::Upsampling) {
            define(layer.output, {in[0] * 2, in[1] * 2, in[2]});
            // Four copies of the channels side by side, by a 1x1 convolution
            // of ones and zeros (exact), which depth-to-space lays out as
            // each pixel's 2x2 block. On one core this ran the RetinaFace
            // model at 1504x1024 in 55 ms, a grouped deconvolution of ones
            // (stride 2, one group a channel) in 59.5.
            const std::size_t c = in[2];
            const std::uint32_t copies = internal({in[0], in[1], 4 * c});
            std::vector<float> copying(4 * c * c, 0.0f);
            // Output channel o copies input channel o % c. With 3 channels, row 4 of the filter
            // has its single 1 at index 4 * 3 + 1 = 13, so channel 4 repeats channel 1.
            for (std::size_t o = 0; o < 4 * c; ++o) copying[o * c + o % c] = 1.0f;
            const std::size_t filter_dims[] = {4 * c, 1, 1, c};
            const std::size_t bias_dims[] = {4 * c};
            check(xnn_define_convolution_2d(subgraph.get(), 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, c, 4 * c, -kNoBound,
                                            kNoBound, ids[layer.inputs[0]],
                                            own_weight(std::move(copying), 4, filter_dims),
                                            own_weight(std::vector<float>(4 * c, 0.0f), 1, bias_dims), copies, 0),
                  "define an upsampling");
            // Each group of c channels becomes one pixel of the 2x2 block. As the four groups are
            // equal, their order within the block does not matter.
            check(xnn_define_depth_to_space(subgraph.get(), copies, ids[layer.output], 2, 0), "define an upsampling");
        } else {
            // Every kind not named above ends up here as a ReLU, so a new kind needs its own
            // branch before this one.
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
    // A 512x512 input takes 786432 floats plus the slack.
    runtime_->input.resize(static_cast<std::size_t>(input.area()) * 3 + XNN_EXTRA_BYTES / sizeof(float));
    std::vector<xnn_external_value> externals(output_count + 1);
    externals[0] = {kInputId, runtime_->input.data()};
    for (std::size_t o = 0; o < output_count; ++o) {
        const Shape& shape = runtime_->output_shapes[o];
        runtime_->outputs[o].resize(shape[0] * shape[1] * shape[2] + XNN_EXTRA_BYTES / sizeof(float));
        // The id o + 1 has to match the one that define() gave to output o.
        externals[o + 1] = {static_cast<std::uint32_t>(o + 1), runtime_->outputs[o].data()};
    }
    // The addresses are bound once, for all runs. None of these vectors may be resized afterwards,
    // or the runtime would use freed memory.
    check(xnn_setup_runtime(runtime, externals.size(), externals.data()), "take its buffers");
}

// Defined here because Runtime is a complete type only in this file, and destroying it needs that.
XnnpackNetwork::~XnnpackNetwork() = default;

// Takes rows x columns x 3 floats with the channels of a pixel side by side, to be filled before
// run().
float* XnnpackNetwork::input() { return runtime_->input.data(); }

// Reads the input buffer and overwrites all the output buffers, so results needed longer have to
// be copied out first.
void XnnpackNetwork::run() { check(xnn_invoke_runtime(runtime_->runtime.get()), "run"); }

// The pointer stays the same from run to run. Only the first rows x columns x channels floats are
// results, the rest being slack; an index out of range throws std::out_of_range.
const float* XnnpackNetwork::output(std::size_t index) const { return runtime_->outputs.at(index).data(); }

// Known from construction on, before any run.
const XnnpackNetwork::Shape& XnnpackNetwork::output_shape(std::size_t index) const {
    return runtime_->output_shapes.at(index);
}

}  // namespace tavro::worker
