#!/usr/bin/python3
"""Converts a tfjs graph model (JSON topology plus binary weights) of
convolutions into an ONNX model that the face search's graph reader runs:
Conv (plain and depthwise, a fused bias kept, a fused PReLU split off into a
node of its own), Add, PRelu, MaxPool and the channel Pad, NCHW, with TensorFlow's
SAME padding made explicit for the model's fixed input size. Only the nodes
that the named output needs are kept; its Sigmoid and Reshape are left out,
so the output is the logit.

usage: convert-tfjs-model.py MODEL.json OUTPUT_NODE ONNX_OUTPUT_NAME OUT.onnx
"""
import base64
import json
import os
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto

DTYPES = {"float32": np.float32, "int32": np.int32, "float16": np.float16, "uint8": np.uint8}


def read_weights(model, directory):
    weights = {}
    for group in model["weightsManifest"]:
        data = b"".join(open(os.path.join(directory, path), "rb").read() for path in group["paths"])
        offset = 0
        for entry in group["weights"]:
            count = int(np.prod(entry["shape"])) if entry["shape"] else 1
            quantization = entry.get("quantization")
            stored = DTYPES[quantization["dtype"] if quantization else entry["dtype"]]
            size = count * np.dtype(stored).itemsize
            values = np.frombuffer(data[offset:offset + size], dtype=stored)
            offset += size
            if quantization and quantization["dtype"] == "uint8":
                values = values * quantization["scale"] + quantization["min"]
            weights[entry["name"]] = values.astype(DTYPES[entry["dtype"]]).reshape(entry["shape"])
        if offset != len(data):
            raise SystemExit("the weights do not add up to their file")
    return weights


def text(attr, name):
    return base64.b64decode(attr[name]["s"]).decode()


def ints(attr, name):
    return [int(i) for i in attr[name]["list"]["i"]]


def same_padding(length, kernel, stride):
    out = -(-length // stride)
    total = max((out - 1) * stride + kernel - length, 0)
    return total // 2, total - total // 2


class Converter:
    def __init__(self, model, weights):
        self.nodes = {n["name"]: n for n in model["modelTopology"]["node"]}
        self.weights = weights
        self.shapes = {}  # value -> (channels, height, width)
        self.onnx_nodes, self.initializers, self.done = [], [], {}

    def constant(self, name, array):
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def value(self, name):
        name = name.split(":")[0]
        if name not in self.done:
            self.done[name] = self.convert(self.nodes[name])
        return self.done[name]

    def emit(self, op, inputs, output, shape, **attrs):
        self.onnx_nodes.append(helper.make_node(op, inputs, [output], name=output, **attrs))
        self.shapes[output] = shape
        return output

    def prelu(self, source, alpha_name, output):
        # The converter that made the graph stores PReLU's slopes under the name of their negation.
        slopes = self.weights[alpha_name].reshape(-1, 1, 1).astype(np.float32)
        return self.emit("PRelu", [source, self.constant(output + "/slopes", slopes)], output, self.shapes[source])

    def window(self, attr, shape, kernel):
        strides = ints(attr, "strides")[1:3]
        if text(attr, "data_format") != "NHWC" or any(d != 1 for d in (ints(attr, "dilations") if "dilations" in attr else [])):
            raise SystemExit("a window other than NHWC and undilated")
        _, height, width = shape
        if text(attr, "padding") == "SAME":
            top, bottom = same_padding(height, kernel[0], strides[0])
            left, right = same_padding(width, kernel[1], strides[1])
        else:
            top = bottom = left = right = 0
        out = ((height + top + bottom - kernel[0]) // strides[0] + 1, (width + left + right - kernel[1]) // strides[1] + 1)
        return dict(kernel_shape=list(kernel), strides=strides, pads=[top, left, bottom, right]), out

    def convert(self, node):
        op, name, inputs, attr = node["op"], node["name"], node.get("input", []), node.get("attr", {})
        if op == "Placeholder":
            dims = [int(d["size"]) for d in attr["shape"]["shape"]["dim"]]
            self.input = helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, dims[3], dims[1], dims[2]])
            self.shapes[name] = (dims[3], dims[1], dims[2])
            return name
        if op in ("Identity", "Reshape", "Sigmoid"):
            return self.value(inputs[0])
        if op in ("_FusedConv2D", "DepthwiseConv2dNative", "Conv2D"):
            source = self.value(inputs[0])
            filt = self.weights[inputs[1]]
            kh, kw, cin, mult = filt.shape
            depthwise = op == "DepthwiseConv2dNative"
            window, (oh, ow) = self.window(attr, self.shapes[source], (kh, kw))
            if depthwise:
                if mult != 1:
                    raise SystemExit("a depthwise convolution with a channel multiplier")
                out_channels, onnx_filter = cin, filt.transpose(2, 3, 0, 1)
                window["group"] = cin
            else:
                out_channels, onnx_filter = mult, filt.transpose(3, 2, 0, 1)
            conv_inputs = [source, self.constant(name + "/filter", onnx_filter.astype(np.float32))]
            fused = [base64.b64decode(s).decode() for s in attr.get("fused_ops", {}).get("list", {}).get("s", [])]
            if fused and fused[0] != "BiasAdd" or fused[1:] not in ([], ["Prelu"]):
                raise SystemExit("a fused convolution of %s" % fused)
            if fused:
                conv_inputs.append(self.constant(name + "/bias", self.weights[inputs[2]].astype(np.float32)))
            conv = self.emit("Conv", conv_inputs, name + ("/conv" if fused[1:] else ""), (out_channels, oh, ow),
                             **window)
            return self.prelu(conv, inputs[3], name) if fused[1:] else conv
        if op == "Prelu":
            return self.prelu(self.value(inputs[0]), inputs[1], name)
        if op == "AddV2":
            a, b = self.value(inputs[0]), self.value(inputs[1])
            if self.shapes[a] != self.shapes[b]:
                raise SystemExit("a sum of unequal shapes")
            return self.emit("Add", [a, b], name, self.shapes[a])
        if op == "MaxPool":
            source = self.value(inputs[0])
            window, (oh, ow) = self.window(attr, self.shapes[source], ints(attr, "ksize")[1:3])
            return self.emit("MaxPool", [source], name, (self.shapes[source][0], oh, ow), **window)
        if op == "Pad":
            source = self.value(inputs[0])
            pads = self.weights[inputs[1]].reshape(4, 2)  # NHWC, (before, after)
            if pads[:3].any() or pads[3][0]:
                raise SystemExit("a Pad other than one that appends channels")
            channels, height, width = self.shapes[source]
            onnx_pads = np.array([0, 0, 0, 0, 0, pads[3][1], 0, 0], dtype=np.int64)
            return self.emit("Pad", [source, self.constant(name + "/pads", onnx_pads)], name,
                             (channels + int(pads[3][1]), height, width), mode="constant")
        raise SystemExit("a %s node, which the face search cannot run" % op)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    path, output_node, output_name, out = sys.argv[1:]
    model = json.load(open(path))
    converter = Converter(model, read_weights(model, os.path.dirname(path)))
    last = converter.value(output_node)
    converter.onnx_nodes[-1].output[0] = output_name
    for node in converter.onnx_nodes:
        node.input[:] = [output_name if i == last else i for i in node.input]
    channels, height, width = converter.shapes[last]
    graph = helper.make_graph(converter.onnx_nodes, "converted", [converter.input],
                              [helper.make_tensor_value_info(output_name, TensorProto.FLOAT,
                                                             [1, channels, height, width])],
                              converter.initializers)
    onnx_model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    onnx.checker.check_model(onnx_model)
    onnx.save(onnx_model, out)


if __name__ == "__main__":
    main()
