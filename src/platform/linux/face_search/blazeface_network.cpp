#include "platform/linux/face_search/blazeface_network.h"

#include <string>

#include "platform/linux/face_search/blazeface_decoding.h"
#include "platform/linux/face_search/embedded_face_model.h"

namespace tavro::platform::linux_backend {
namespace {

// Score logits and box regressors of the stride-16 (2 anchors) and stride-32 (6 anchors) grids.
const std::vector<std::string> kOutputNames = {"scores_16", "scores_32", "boxes_16", "boxes_32"};

}  // namespace

BlazeFaceNetwork::BlazeFaceNetwork(cv::Size input) : input_size_(input) {
    CV_Assert(input.width > 0 && input.height > 0 && input.width % 32 == 0 && input.height % 32 == 0);
    const auto model = embedded_face_model();
    net_ = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size());
    // The first run sets the net up for this size, so that no call pays for it.
    detect(cv::Mat(input, CV_8UC3, cv::Scalar::all(0)), 0.5);
}

std::vector<FaceCandidate> BlazeFaceNetwork::detect(const cv::Mat& input_rgb, double min_score) {
    CV_Assert(input_rgb.type() == CV_8UC3 && input_rgb.size() == input_size_);
    // NCHW floats in [-1, 1].
    cv::dnn::blobFromImage(input_rgb, blob_, 1.0 / 127.5, cv::Size(), cv::Scalar::all(127.5), false, false, CV_32F);
    net_.setInput(blob_);
    net_.forward(outputs_, kOutputNames);
    return decode_blazeface({{outputs_[0], outputs_[2], 2, 16}, {outputs_[1], outputs_[3], 6, 32}}, min_score);
}

}  // namespace tavro::platform::linux_backend
