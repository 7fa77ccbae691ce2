// One thread's detectors, each built on first use.
#pragma once

#include <memory>

#include "worker/faces/blazeface_network.h"
#include "worker/faces/face_landmark_check.h"
#include "worker/faces/hog_face_verifier.h"

namespace tavro::worker {

// The network's one input size. The model runs on any size (multiples of
// 32), but a net holds memory in proportion to its input (~300 bytes a
// pixel on XNNPACK, most of it indirection pointers): a net for strips of
// 1024x256 took 79 MB, one for a whole tier of 1024x704 258 MB, against
// 19-27 MB at 256x256. So every thread keeps to tiles of the size that the
// model was trained on.
inline const cv::Size kNetworkInput(256, 256);

// No detector may be shared between threads, so each thread keeps one of
// each for good: the net's setup takes ~6 ms and its first run twice a later
// one's; the HOG detector is a copy of the process's one.
class DetectorModels {
public:
    BlazeFaceNetwork& network();
    HogFaceVerifier& verifier();
    FaceLandmarkCheck& landmarks();
    // Builds the networks now rather than in a call, and the verifier too
    // once the process's HOG detector is built. A build that fails is left
    // to the first use, which tries again and fails with the reason.
    void build_all();

private:
    std::unique_ptr<BlazeFaceNetwork> network_;
    std::unique_ptr<HogFaceVerifier> verifier_;
    std::unique_ptr<FaceLandmarkCheck> landmarks_;
};

}  // namespace tavro::worker
