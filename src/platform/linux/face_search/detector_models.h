// One thread's detectors, each built on first use.
#pragma once

#include <memory>

#include "platform/linux/face_search/blazeface_network.h"
#include "platform/linux/face_search/hog_face_verifier.h"

namespace tavro::platform::linux_backend {

// The network's one input size. The model runs on any size (multiples of
// 32), but a net holds memory in proportion to its input (~120 bytes a
// pixel): strips of 1024x256 made a thread's models ~60 MB, so every thread
// keeps to tiles of the size that the model was trained on.
inline const cv::Size kNetworkInput(256, 256);

// Neither detector may be shared between threads, so each thread keeps one
// of each for good: the net's setup takes tens of milliseconds; the HOG
// detector is a copy of the process's one.
class DetectorModels {
public:
    BlazeFaceNetwork& network();
    HogFaceVerifier& verifier();
    // Builds both now rather than in a call. A build that fails is left to
    // the first use, which tries again and fails with the reason.
    void build_all();

private:
    std::unique_ptr<BlazeFaceNetwork> network_;
    std::unique_ptr<HogFaceVerifier> verifier_;
};

}  // namespace tavro::platform::linux_backend
