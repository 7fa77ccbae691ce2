/*
 * Turns a parsed ONNX model into a flat list of layers over numbered values, with weights
 * reordered for XNNPACK, and throws at node shapes it does not know. GraphBuilder walks the nodes
 * once, in file order: add() picks the reader for a node's type, looks up its inputs' numbers,
 * gives its output the next number and appends the layer. Names met so far live in values_, so a
 * node must come after those that feed it. A Relu may add no layer and instead mark the one before
 * it. The functions at the end keep one graph per embedded model.
 */
#include "worker/faces/network_graph.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "worker/faces/embedded_face_model.h"
#include "worker/faces/onnx_graph.h"

namespace tavro::worker {
namespace {

[[noreturn]] void unsupported(const std::string& what) {
    throw std::runtime_error("a face model has " + what + ", which the network cannot run");
}

// An absent attribute gives an empty list, for which the caller takes its default or throws; one
// that is present must hold exactly `count` numbers, so a non-empty list can be indexed up to
// count - 1. The reference points into the node or to the static list, not to a temporary.
const std::vector<std::int64_t>& ints(const OnnxNode& node, const std::string& name, std::size_t count) {
    static const std::vector<std::int64_t> none;
    const auto found = node.ints.find(name);
    if (found == node.ints.end()) return none;
    if (found->second.size() != count) unsupported("a " + node.op_type + " with an odd " + name);
    return found->second;
}

// Kernel, strides and padding of a convolution or pooling node. ONNX gives
// padding as (top, left, bottom, right), XNNPACK as (top, right, bottom, left).
void read_window(const OnnxNode& node, NetworkLayer& layer) {
    const auto& kernel = ints(node, "kernel_shape", 2);
    if (kernel.empty()) unsupported("a " + node.op_type + " without a kernel shape");
    layer.kernel_height = static_cast<int>(kernel[0]);
    layer.kernel_width = static_cast<int>(kernel[1]);
    if (const auto& strides = ints(node, "strides", 2); !strides.empty()) {
        layer.stride_height = static_cast<int>(strides[0]);
        layer.stride_width = static_cast<int>(strides[1]);
    }
    // Without pads the layer keeps its zero padding. Pads of (0, 0, 1, 1), a row below and a
    // column to the right, become {0, 1, 1, 0}.
    if (const auto& pads = ints(node, "pads", 4); !pads.empty())
        layer.padding = {static_cast<int>(pads[0]), static_cast<int>(pads[3]), static_cast<int>(pads[2]),
                         static_cast<int>(pads[1])};
    // NetworkLayer has no field to carry a dilation, so only 1 can pass; an absent attribute
    // leaves the loop nothing to do.
    for (const std::int64_t dilation : ints(node, "dilations", 2))
        if (dilation != 1) unsupported("a dilated " + node.op_type);
}

class GraphBuilder {
public:
    // The input takes number 0 and the nodes' outputs count on from 1. A model that lists its
    // weights among its inputs too has more than one and is refused.
    explicit GraphBuilder(const OnnxGraph& onnx) : onnx_(onnx) {
        if (onnx.inputs.size() != 1) unsupported("other than one input");
        values_[onnx.inputs[0]] = graph_.value_count++;
    }

    NetworkGraph build(const std::vector<std::string>& outputs) {
        for (const OnnxNode& node : onnx_.nodes) add(node);
        for (const std::string& name : outputs) graph_.outputs.push_back(output(name));
        // The move is spelled out because a plain return would copy a member, weights and all. It
        // empties the builder, so build() is for one call.
        return std::move(graph_);
    }

private:
    const OnnxTensor& initializer(const std::string& name) const {
        const auto found = onnx_.initializers.find(name);
        if (found == onnx_.initializers.end()) unsupported("a computed weight (" + name + ")");
        return found->second;
    }
    // Knows the network's input and the outputs of nodes already added, not initializers: an Add
    // with a stored constant as operand ends here too.
    int value(const std::string& name) const {
        const auto found = values_.find(name);
        if (found == values_.end()) unsupported("a node out of order (" + name + ")");
        return found->second;
    }
    // Inner values are refused because fold_relu() may have put a bound on them; it leaves
    // declared outputs as they are, since readers() counts them as read.
    int output(const std::string& name) const {
        if (std::find(onnx_.outputs.begin(), onnx_.outputs.end(), name) == onnx_.outputs.end())
            unsupported("no output " + name);
        return value(name);
    }
    int new_value(const OnnxNode& node) {
        if (node.outputs.size() != 1) unsupported("a " + node.op_type + " with several outputs");
        return values_[node.outputs[0]] = graph_.value_count++;
    }

    void add(const OnnxNode& node) {
        NetworkLayer layer;
        if (node.op_type == "Conv") {
            convolution(node, layer);
            layer.inputs = {value(node.inputs[0])};
        } else if (node.op_type == "Add") {
            if (node.inputs.size() != 2) unsupported("an Add of other than two");
            layer.kind = NetworkLayer::Kind::Add;
            layer.inputs = {value(node.inputs[0]), value(node.inputs[1])};
        } else if (node.op_type == "MaxPool") {
            layer.kind = NetworkLayer::Kind::MaxPooling;
            read_window(node, layer);
            layer.inputs = {value(node.inputs[0])};
        } else if (node.op_type == "Pad") {
            channel_pad(node, layer);
            layer.inputs = {value(node.inputs[0])};
        } else if (node.op_type == "PRelu") {
            prelu(node, layer);
            layer.inputs = {value(node.inputs[0])};
        } else if (node.op_type == "Concat") {
            concat(node, layer);
        } else if (node.op_type == "Resize") {
            upsampling(node, layer);
            layer.inputs = {value(node.inputs[0])};
        } else if (node.op_type == "Relu") {
            // A folded Relu's output name already has its number, so it must leave before
            // new_value() gives it another.
            if (fold_relu(node)) return;
            layer.kind = NetworkLayer::Kind::Relu;
            layer.inputs = {value(node.inputs[0])};
        } else {
            unsupported("a " + node.op_type + " node");
        }
        layer.output = new_value(node);
        graph_.layers.push_back(std::move(layer));
    }

    void convolution(const OnnxNode& node, NetworkLayer& layer) {
        if (node.inputs.size() < 2) unsupported("a Conv without weights");
        read_window(node, layer);
        const OnnxTensor& weights = initializer(node.inputs[1]);
        if (weights.dims.size() != 4 || weights.dims[2] != layer.kernel_height ||
            weights.dims[3] != layer.kernel_width)
            unsupported("a Conv whose weights do not match its kernel");
        const int out = static_cast<int>(weights.dims[0]);
        const int in_per_group = static_cast<int>(weights.dims[1]);
        const auto& group_attribute = ints(node, "group", 1);
        const int groups = group_attribute.empty() ? 1 : static_cast<int>(group_attribute[0]);
        const int kh = layer.kernel_height, kw = layer.kernel_width;
        // The dims are (out, in per group, height, width). With 2 input channels and a 3x3 kernel,
        // weight(1, 0, 2, 1) is float ((1 * 2 + 0) * 3 + 2) * 3 + 1 = 25. read_initializer() has
        // checked that the dims' product matches the number of values held.
        const auto weight = [&](int o, int i, int y, int x) {
            return weights.floats[((static_cast<std::size_t>(o) * in_per_group + i) * kh + y) * kw + x];
        };
        layer.filter.resize(weights.floats.size());
        // Tested first, as a Conv with one channel in, one out and one group would pass the
        // depthwise test too.
        if (groups == 1) {
            layer.kind = NetworkLayer::Kind::Convolution;
            layer.input_channels = in_per_group;
            layer.output_channels = out;
            // For one filter with two input channels and a 1x2 kernel, stored weights 0, 1, 2, 3
            // are taken in the order 0, 2, 1, 3, so that a pixel's channels lie together.
            std::size_t k = 0;  // OIHW to OHWI
            for (int o = 0; o < out; ++o)
                for (int y = 0; y < kh; ++y)
                    for (int x = 0; x < kw; ++x)
                        for (int i = 0; i < in_per_group; ++i) layer.filter[k++] = weight(o, i, y, x);
        } else if (groups == out && in_per_group == 1) {
            // One filter a channel, so inputs and outputs are equally many. Two filters a channel,
            // such as 8 groups with 16 outputs, fail the test above and are refused.
            layer.kind = NetworkLayer::Kind::DepthwiseConvolution;
            layer.input_channels = layer.output_channels = out;
            std::size_t k = 0;  // C1HW to 1HWC
            for (int y = 0; y < kh; ++y)
                for (int x = 0; x < kw; ++x)
                    for (int c = 0; c < out; ++c) layer.filter[k++] = weight(c, 0, y, x);
        } else {
            unsupported("a grouped Conv that is not depthwise");
        }
        if (node.inputs.size() > 2 && !node.inputs[2].empty()) {
            layer.bias = initializer(node.inputs[2]).floats;
            if (layer.bias.size() != static_cast<std::size_t>(out)) unsupported("a Conv bias of the wrong size");
        } else if (groups == 1) {
            layer.bias.assign(out, 0.0f);  // this XNNPACK's plain convolution takes no missing bias
        }
    }

    // Slopes of shape (channels, 1, 1), as the tfjs converter writes them.
    void prelu(const OnnxNode& node, NetworkLayer& layer) {
        if (node.inputs.size() != 2) unsupported("a PRelu without slopes");
        const OnnxTensor& slopes = initializer(node.inputs[1]);
        // ONNX lines shapes up from the last dimension, so slopes of (16, 1, 1) fall on the 16
        // channels of an NCHW value. The same slopes as (1, 16, 1, 1) are refused.
        if (slopes.dims.size() != 3 || slopes.dims[1] != 1 || slopes.dims[2] != 1)
            unsupported("a PRelu with other than one slope a channel");
        layer.kind = NetworkLayer::Kind::PRelu;
        layer.slopes = slopes.floats;
    }

    // The rewrite's Pads append zero channels (NCHW pads of 8: begins, then ends).
    void channel_pad(const OnnxNode& node, NetworkLayer& layer) {
        if (node.inputs.size() < 2) unsupported("a Pad without pads");
        const std::vector<std::int64_t>& pads = initializer(node.inputs[1]).int64s;
        // Begins are at 0 to 3 and ends at 4 to 7, each as batch, channels, height, width, so
        // index 5 is the channels' end. Pads of 0, 0, 0, 0, 0, 32, 0, 0 append 32 channels.
        if (pads.size() != 8 || pads[5] <= 0)
            unsupported("a Pad other than one that appends channels");
        for (int i = 0; i < 8; ++i)
            if (i != 5 && pads[i] != 0) unsupported("a Pad other than one that appends channels");
        layer.kind = NetworkLayer::Kind::ChannelPad;
        layer.added_channels = static_cast<int>(pads[5]);
    }

    // Channels only, as the RetinaFace rewrite's context modules join them.
    void concat(const OnnxNode& node, NetworkLayer& layer) {
        const auto& axis = ints(node, "axis", 1);
        if (axis.empty() || axis[0] != 1) unsupported("a Concat other than of channels");
        if (node.inputs.size() < 2) unsupported("a Concat of fewer than two");
        layer.kind = NetworkLayer::Kind::Concat;
        for (const std::string& input : node.inputs) layer.inputs.push_back(value(input));
    }

    // A nearest Resize that doubles height and width (scales 1, 1, 2, 2):
    // for a doubling every coordinate mode and rounding picks the same pixel.
    void upsampling(const OnnxNode& node, NetworkLayer& layer) {
        const auto mode = node.strings.find("mode");
        if (mode == node.strings.end() || mode->second != "nearest") unsupported("a Resize other than nearest");
        // Resize takes the image, a region, the scales and the sizes; a named fourth input would
        // set the result's size in place of the scales.
        if (node.inputs.size() < 3 || (node.inputs.size() > 3 && !node.inputs[3].empty()))
            unsupported("a Resize without scales");
        if (initializer(node.inputs[2]).floats != std::vector<float>{1, 1, 2, 2})
            unsupported("a Resize other than a doubling");
        layer.kind = NetworkLayer::Kind::Upsampling;
    }

    // A ReLU of a convolution's, sum's or concatenation's output that nothing
    // else reads becomes that layer's output bound.
    bool fold_relu(const OnnxNode& relu) {
        const int input = value(relu.inputs[0]);
        // Only the layer added last can take the Relu in, and only if the Relu is its value's one
        // reader: another would get the bounded numbers in place of the raw ones.
        if (graph_.layers.empty() || graph_.layers.back().output != input || readers(relu.inputs[0]) != 1) return false;
        NetworkLayer& last = graph_.layers.back();
        // After these kinds the Relu stays a layer of its own; the others, MaxPooling included,
        // take the bound.
        if (last.kind == NetworkLayer::Kind::ChannelPad || last.kind == NetworkLayer::Kind::Relu ||
            last.kind == NetworkLayer::Kind::PRelu || last.kind == NetworkLayer::Kind::Upsampling)
            return false;
        last.relu = true;
        // The Relu's output name now stands for the layer's own value, so later nodes read the
        // bounded result and no new number is used.
        values_[relu.outputs.at(0)] = input;
        return true;
    }
    // Counts uses, not nodes: an Add of a value to itself makes two. Being a graph output is one
    // more, since the caller may read it.
    int readers(const std::string& name) const {
        int count = 0;
        for (const OnnxNode& node : onnx_.nodes)
            for (const std::string& input : node.inputs) count += input == name;
        if (std::find(onnx_.outputs.begin(), onnx_.outputs.end(), name) != onnx_.outputs.end()) ++count;
        return count;
    }

    const OnnxGraph& onnx_;
    NetworkGraph graph_;
    std::map<std::string, int> values_;
};

}  // namespace

// The builder only refers to the parsed graph, a temporary that lives until this statement ends,
// after build(). Weights are copied into the layers, so the result does not point back into it.
NetworkGraph read_network_graph(std::span<const unsigned char> onnx, const std::vector<std::string>& outputs) {
    return GraphBuilder(read_onnx_graph(onnx)).build(outputs);
}

// The static is set up once even if threads race for the first call; if reading throws, the next
// call tries again.
const NetworkGraph& blazeface_graph() {
    static const auto* const graph = new NetworkGraph(
        read_network_graph(embedded_face_model(), {"scores_16", "scores_32", "boxes_16", "boxes_32"}));
    return *graph;
}

const NetworkGraph& face_landmark_graph() {
    static const auto* const graph = new NetworkGraph(read_network_graph(embedded_landmark_model(), {"faceflag"}));
    return *graph;
}

// Each stride takes three places in the graph's outputs, so the eyes of stride 16, third in the
// second group, are outputs[5].
const NetworkGraph& retinaface_graph() {
    static const auto* const graph = new NetworkGraph(read_network_graph(
        embedded_retinaface_model(), {"scores_32", "boxes_32", "eyes_32", "scores_16", "boxes_16", "eyes_16",
                                      "scores_8", "boxes_8", "eyes_8"}));
    return *graph;
}

}  // namespace tavro::worker
