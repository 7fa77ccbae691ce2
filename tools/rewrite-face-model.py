#!/usr/bin/python3
"""Rewrites the BlazeFace model into the graph the worker's network reader
builds on XNNPACK (and OpenCV's dnn runs in the tests): any input whose sides
are multiples of 32, in one pass over a whole image.

The model as shipped takes NHWC 1x256x256x3, pads channels by concatenating
zeros of a fixed shape and reshapes its outputs to fixed anchor counts. The
rewrite makes the input NCHW with symbolic height and width, turns each
concatenation with zeros into a Pad on the channel axis and takes the four
head convolutions' outputs before the fixed transposes and reshapes.

usage: rewrite-face-model.py ORIGINAL.onnx REWRITTEN.onnx
"""
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto

# Head convolution -> output name and channels: score logits and box
# regressors of the stride-16 grid (2 anchors a cell) and the stride-32 grid (6).
HEADS = {
    "conv2d_33": ("scores_16", 2),
    "conv2d_34": ("scores_32", 6),
    "conv2d_35": ("boxes_16", 32),
    "conv2d_36": ("boxes_32", 96),
}


def rewrite(model):
    graph = model.graph
    inits = {i.name: i for i in graph.initializer}
    nodes = list(graph.node)
    old_input = graph.input[0].name

    # The first node turns NHWC into NCHW; the new input is NCHW already.
    first = nodes[0]
    assert first.op_type == "Transpose" and first.input[0] == old_input
    nchw = first.output[0]
    kept = []
    zeros = {}
    for node in nodes[1:]:
        if node.op_type == "ConstantOfShape":
            zeros[node.output[0]] = numpy_helper.to_array(inits[node.input[0]])
            continue
        if node.op_type == "Concat" and len(node.input) == 2 and node.input[1] in zeros:
            channels = int(zeros[node.input[1]][1])
            pads_name = node.output[0] + "_pads"
            graph.initializer.append(numpy_helper.from_array(
                np.array([0, 0, 0, 0, 0, channels, 0, 0], dtype=np.int64), pads_name))
            kept.append(helper.make_node("Pad", [node.input[0], pads_name], list(node.output),
                                         name=node.output[0] + "_pad", mode="constant"))
            continue
        kept.append(node)

    renamed = {}
    for node in kept:
        node.input[:] = ["input" if x == nchw else x for x in node.input]
        for head, (out, _) in HEADS.items():
            if node.op_type == "Conv" and node.name.endswith("/" + head + "/BiasAdd"):
                renamed[node.output[0]] = out
                node.output[0] = out
    assert len(renamed) == len(HEADS), renamed
    # Only what the heads need: the fixed transposes and reshapes after them go.
    needed = {out for out, _ in HEADS.values()}
    reachable = []
    for node in reversed(kept):
        if any(x in needed for x in node.output):
            reachable.append(node)
            needed.update(node.input)
    kept = list(reversed(reachable))

    del graph.node[:]
    graph.node.extend(kept)
    used = {x for n in kept for x in n.input}
    keep_inits = [i for i in graph.initializer if i.name in used]
    del graph.initializer[:]
    graph.initializer.extend(keep_inits)
    del graph.input[:]
    graph.input.append(helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"]))
    del graph.output[:]
    for out, channels in HEADS.values():
        graph.output.append(helper.make_tensor_value_info(out, TensorProto.FLOAT, [1, channels, "rows", "cols"]))
    del graph.value_info[:]
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    model = rewrite(onnx.load(sys.argv[1]))
    # No producer version or doc text that could change between onnx releases.
    model.producer_name = "tavro-rewrite"
    model.producer_version = "1"
    onnx.save(model, sys.argv[2])


if __name__ == "__main__":
    main()
