// What the face search needs of an ONNX model: its nodes in order, their
// integer and string attributes, and its float and integer initializers,
// read straight from the protobuf bytes.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tavro::worker {

struct OnnxNode {
    std::string op_type;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    // Integer and integer-list attributes alike, a single integer as a list of one.
    std::map<std::string, std::vector<std::int64_t>> ints;
    std::map<std::string, std::string> strings;
};

struct OnnxTensor {
    std::vector<std::int64_t> dims;
    std::vector<float> floats;         // for float tensors
    std::vector<std::int64_t> int64s;  // for int64 tensors
};

struct OnnxGraph {
    std::vector<OnnxNode> nodes;  // in the graph's (topological) order
    std::map<std::string, OnnxTensor> initializers;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// Throws std::runtime_error for bytes that are not a well-formed model.
OnnxGraph read_onnx_graph(std::span<const unsigned char> model);

}  // namespace tavro::worker
