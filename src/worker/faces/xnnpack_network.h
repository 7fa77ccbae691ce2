// A model's layers (network_graph.h) on XNNPACK for one fixed input size:
// NHWC floats in, the graph's outputs out, on the calling thread alone.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <memory>

#include "worker/faces/network_graph.h"

namespace tavro::worker {

// Not safe to share between threads: each thread keeps its own. An XNNPACK
// runtime has its tensors' shapes fixed when it is made.
class XnnpackNetwork {
public:
    // Height, width and channels of a value (batch 1, NHWC).
    using Shape = std::array<std::size_t, 3>;

    // `graph` outlives the network. Throws std::runtime_error when XNNPACK
    // cannot run it at this size.
    XnnpackNetwork(const NetworkGraph& graph, cv::Size input);
    ~XnnpackNetwork();
    XnnpackNetwork(const XnnpackNetwork&) = delete;
    XnnpackNetwork& operator=(const XnnpackNetwork&) = delete;

    // The input's floats, rows x cols x 3, written before each run.
    float* input();
    void run();
    // The graph's `index`th output of the last run, NHWC.
    const float* output(std::size_t index) const;
    const Shape& output_shape(std::size_t index) const;

private:
    struct Runtime;
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace tavro::worker
