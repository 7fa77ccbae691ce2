// The RetinaFace (mobilenet 0.25) network on XNNPACK, built from the
// rewritten model embedded in the library: a source of face candidates over
// a whole image at once.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <vector>

#include "worker/faces/face_candidate.h"
#include "worker/faces/xnnpack_network.h"

namespace tavro::worker {

// The candidates' plain non-maximum suppression, and the least face
// probability that detect() keeps unless told otherwise.
constexpr double kRetinaFaceMaxIoU = 0.4;
constexpr double kRetinaFaceMinProbability = 0.3;

// The network's nine outputs, NCHW (1 x channels x rows x cols): for stride
// 32, 16 and 8 in turn, score logits, box regressors and eye regressors (see
// retinaface_decoding.h).
struct RetinaFaceOutputs {
    std::array<cv::Mat, 9> levels;
    const cv::Mat& scores(int level) const { return levels[3 * level]; }
    const cv::Mat& boxes(int level) const { return levels[3 * level + 1]; }
    const cv::Mat& eyes(int level) const { return levels[3 * level + 2]; }
};

// Not safe to share between threads: each thread keeps its own. An XNNPACK
// runtime has its tensors' shapes fixed when it is made, so the network is
// built for the first image's size (its sides rounded up to multiples of 32)
// and built again only when a later image needs another; it runs on the
// calling thread alone. A net holds memory in proportion to its input.
class RetinaFaceNetwork {
public:
    // The input size an image of `size` runs at: each side rounded up to a
    // multiple of 32, the image at the top left, black (0) beyond it.
    static cv::Size input_size_for(cv::Size size);

    // The raw outputs for an 8-bit RGB image of any size, at input_size_for
    // its size. Throws std::invalid_argument for an empty image or another type.
    const RetinaFaceOutputs& forward(const cv::Mat& rgb);

    // Faces in an 8-bit RGB image of any size, in its pixels, scored by
    // their face probability, after non-maximum suppression, best first.
    std::vector<FaceCandidate> detect(const cv::Mat& rgb, double min_probability = kRetinaFaceMinProbability);

    // The input size of the network built now (empty before the first image).
    cv::Size input_size() const { return input_size_; }

private:
    cv::Size input_size_;
    std::unique_ptr<XnnpackNetwork> network_;
    RetinaFaceOutputs outputs_;
};

}  // namespace tavro::worker
