#include "platform/linux/face_search/blazeface_network.h"

#include <string>

#include "platform/linux/face_search/blazeface_decoding.h"
#include "platform/linux/face_search/embedded_face_model.h"

namespace tavro::platform::linux_backend {
namespace {

// Score logits and box regressors of the 16x16 (2 anchors) and 8x8 (6 anchors)
// levels. Never destroyed: a host thread may still run the network during exit.
const std::vector<std::string>& output_names() {
    static const auto* names =
        new std::vector<std::string>{"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"};
    return *names;
}

}  // namespace

BlazeFaceNetwork::BlazeFaceNetwork() {
    const auto model = embedded_face_model();
    net_ = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size());
    const int shape[] = {1, kBlazeFaceInputSide, kBlazeFaceInputSide, 3};
    input_.create(4, shape, CV_32F);
}

std::vector<FaceCandidate> BlazeFaceNetwork::detect(const cv::Mat& input_rgb, double min_score) {
    CV_Assert(input_rgb.type() == CV_8UC3 && input_rgb.rows == kBlazeFaceInputSide &&
              input_rgb.cols == kBlazeFaceInputSide);
    // The model takes NHWC floats in [-1, 1]; the 4-D input shares its data with this view.
    cv::Mat input_view(kBlazeFaceInputSide, kBlazeFaceInputSide, CV_32FC3, input_.ptr<float>());
    input_rgb.convertTo(input_view, CV_32FC3, 1.0 / 127.5, -1.0);

    net_.setInput(input_);
    net_.forward(outputs_, output_names());
    std::vector<FaceCandidate> faces = decode_blazeface(
        {{outputs_[0], outputs_[2], 16, 2}, {outputs_[1], outputs_[3], 8, 6}}, min_score);
    for (FaceCandidate& face : faces) {
        face.box = cv::Rect2d(face.box.x * kBlazeFaceInputSide, face.box.y * kBlazeFaceInputSide,
                              face.box.width * kBlazeFaceInputSide, face.box.height * kBlazeFaceInputSide);
    }
    return faces;
}

}  // namespace tavro::platform::linux_backend
