// One thread's detectors, each built on first use.
#pragma once

#include <array>
#include <memory>

#include "platform/linux/face_search/blazeface_network.h"
#include "platform/linux/face_search/hog_face_verifier.h"

namespace tavro::platform::linux_backend {

// The network's input sizes: one per tier of the search (the whole image,
// then strips of the image at 2 and 4 times that scale).
inline const std::array<cv::Size, 3> kNetworkInputs = {cv::Size(256, 256), cv::Size(512, 256),
                                                           cv::Size(1024, 256)};

// Neither detector may be shared between threads and both are costly to
// build (the HOG detector ~0.3 s, each net's setup tens of ms), so each
// thread keeps one of each for good.
class DetectorModels {
public:
    // The net for kNetworkInputs[tier].
    BlazeFaceNetwork& network(std::size_t tier);
    HogFaceVerifier& verifier();
    // Builds every detector now rather than in a call.
    void build_all();

private:
    std::array<std::unique_ptr<BlazeFaceNetwork>, 3> networks_;  // one per kNetworkInputs
    std::unique_ptr<HogFaceVerifier> verifier_;
};

}  // namespace tavro::platform::linux_backend
