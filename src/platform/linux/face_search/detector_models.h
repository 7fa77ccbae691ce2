// One thread's detectors, each built on first use.
#pragma once

#include <memory>

#include "platform/linux/face_search/blazeface_network.h"
#include "platform/linux/face_search/hog_face_verifier.h"

namespace tavro::platform::linux_backend {

// Neither detector may be shared between threads and both are costly to
// build (the HOG detector ~0.3 s), so each thread keeps one of each for good.
class DetectorModels {
public:
    BlazeFaceNetwork& network();
    HogFaceVerifier& verifier();

private:
    std::unique_ptr<BlazeFaceNetwork> network_;
    std::unique_ptr<HogFaceVerifier> verifier_;
};

}  // namespace tavro::platform::linux_backend
