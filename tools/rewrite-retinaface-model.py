#!/usr/bin/python3
"""Rewrites the RetinaFace (mobilenet 0.25) model into the graph the worker's
network reader builds on XNNPACK (and OpenCV's dnn runs in the tests): any
input whose sides are multiples of 32, the layers that reader knows.

The model as shipped takes NCHW 1x3x640x640 RGB of 0..255, normalizes it with
a Sub and a Mul, has a BatchNormalization after most convolutions, crops each
2x upsampling to the shape of the map it is added to (Shape and Slice), and
turns its score logits into probabilities through reshapes, transposes and a
softmax. The rewrite takes the input already normalized ((x - 127.5) / 128,
so that the network's own zero padding stays where the model had it), folds
each BatchNormalization into the convolution before it, keeps each
upsampling as a Resize alone (the crop cuts nothing when the sides are
multiples of 32), and takes the head convolutions' outputs: per stride the
score logits (4 channels: background of anchors 0 and 1, then face), the box
regressors (8: dx, dy, dw, dh per anchor) and, of the five landmarks, the two
eyes' regressors (8: x, y of each eye per anchor).

usage: rewrite-retinaface-model.py ORIGINAL.onnx REWRITTEN.onnx
"""
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto

STRIDES = (32, 16, 8)
ANCHORS = 2
LANDMARK_VALUES = 10  # five points, x and y, per anchor; the eyes come first
EYE_VALUES = 4


def head_outputs(stride):
    return {f"face_rpn_cls_score_stride{stride}": (f"scores_{stride}", 2 * ANCHORS),
            f"face_rpn_bbox_pred_stride{stride}": (f"boxes_{stride}", 4 * ANCHORS),
            f"face_rpn_landmark_pred_stride{stride}": (f"eyes_{stride}", EYE_VALUES * ANCHORS)}


HEADS = {conv: out for s in STRIDES for conv, out in head_outputs(s).items()}


def fold_batch_norm(conv, bn, inits, new_inits):
    """The convolution's weights and bias with the normalization after it folded in."""
    weights = numpy_helper.to_array(inits[conv.input[1]]).astype(np.float64)
    bias = (numpy_helper.to_array(inits[conv.input[2]]).astype(np.float64) if len(conv.input) > 2
            else np.zeros(weights.shape[0]))
    gamma, beta, mean, var = (numpy_helper.to_array(inits[x]).astype(np.float64) for x in bn.input[1:5])
    epsilon = next((a.f for a in bn.attribute if a.name == "epsilon"), 1e-5)
    factor = gamma / np.sqrt(var + epsilon)
    weights = weights * factor[:, None, None, None]
    bias = (bias - mean) * factor + beta
    weights_name, bias_name = conv.name + "_folded_weight", conv.name + "_folded_bias"
    new_inits.append(numpy_helper.from_array(weights.astype(np.float32), weights_name))
    new_inits.append(numpy_helper.from_array(bias.astype(np.float32), bias_name))
    conv.input[:] = [conv.input[0], weights_name, bias_name]
    conv.output[0] = bn.output[0]


def eye_channels(conv, inits, new_inits):
    """The landmark head cut to the eyes' channels of each anchor."""
    keep = [a * LANDMARK_VALUES + v for a in range(ANCHORS) for v in range(EYE_VALUES)]
    weights = numpy_helper.to_array(inits[conv.input[1]])[keep]
    bias = numpy_helper.to_array(inits[conv.input[2]])[keep]
    weights_name, bias_name = conv.name + "_eyes_weight", conv.name + "_eyes_bias"
    new_inits.append(numpy_helper.from_array(weights, weights_name))
    new_inits.append(numpy_helper.from_array(bias, bias_name))
    conv.input[:] = [conv.input[0], weights_name, bias_name]


def rewrite(model):
    graph = model.graph
    inits = {i.name: i for i in graph.initializer}
    nodes = list(graph.node)
    producer = {o: n for n in nodes for o in n.output}
    old_input = graph.input[0].name

    # The Sub and Mul that normalize the input: the new input is normalized.
    sub, mul = nodes[0], nodes[1]
    assert sub.op_type == "Sub" and sub.input[0] == old_input and mul.op_type == "Mul" and mul.input[0] == sub.output[0]
    assert numpy_helper.to_array(inits[sub.input[1]]).tolist() == [127.5]
    assert numpy_helper.to_array(inits[mul.input[1]]).tolist() == [0.0078125]
    alias = {mul.output[0]: "input"}

    new_inits = []
    kept = []
    for node in nodes[2:]:
        if node.op_type == "BatchNormalization":
            conv = producer[node.input[0]]
            assert conv.op_type == "Conv" and sum(node.input[0] in n.input for n in nodes) == 1, node.name
            fold_batch_norm(conv, node, inits, new_inits)
            continue
        if node.op_type == "Shape":
            continue
        if node.op_type == "Slice":
            # The crop of an upsampling to the map it is added to.
            assert producer[node.input[0]].op_type == "Resize", node.name
            alias[node.output[0]] = node.input[0]
            continue
        if node.op_type == "Resize":
            scales = numpy_helper.to_array(inits[node.input[2]]).tolist()
            modes = {a.name: a.s.decode() for a in node.attribute if a.type == onnx.AttributeProto.STRING}
            assert scales == [1.0, 1.0, 2.0, 2.0] and modes.get("mode") == "nearest", node.name
        kept.append(node)

    for node in kept:
        node.input[:] = [alias.get(x, x) for x in node.input]
        if node.op_type == "Conv" and node.output[0] in HEADS:
            if node.output[0].startswith("face_rpn_landmark_pred"):
                eye_channels(node, inits, new_inits)
            node.output[0] = HEADS[node.output[0]][0]
    # Only what the heads need: the reshapes, transposes and softmaxes after them go.
    needed = {out for out, _ in HEADS.values()}
    reachable = []
    for node in reversed(kept):
        if any(x in needed for x in node.output):
            reachable.append(node)
            needed.update(node.input)
    kept = list(reversed(reachable))
    assert sum(n.op_type == "Conv" and n.output[0] in needed for n in kept) >= len(HEADS)

    del graph.node[:]
    graph.node.extend(kept)
    used = {x for n in kept for x in n.input}
    keep_inits = [i for i in list(graph.initializer) + new_inits if i.name in used]
    del graph.initializer[:]
    graph.initializer.extend(keep_inits)
    del graph.input[:]
    graph.input.append(helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"]))
    del graph.output[:]
    for s in STRIDES:
        for out, channels in head_outputs(s).values():
            graph.output.append(helper.make_tensor_value_info(out, TensorProto.FLOAT,
                                                              [1, channels, f"rows_{s}", f"cols_{s}"]))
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
    model.doc_string = ""
    onnx.save(model, sys.argv[2])


if __name__ == "__main__":
    main()
