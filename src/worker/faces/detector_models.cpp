#include "worker/faces/detector_models.h"

#include <cxxabi.h>

namespace tavro::worker {

BlazeFaceNetwork& DetectorModels::network() {
    if (!network_) network_ = std::make_unique<BlazeFaceNetwork>(kNetworkInput);
    return *network_;
}

HogFaceVerifier& DetectorModels::verifier() {
    if (!verifier_) verifier_ = std::make_unique<HogFaceVerifier>();
    return *verifier_;
}

FaceLandmarkCheck& DetectorModels::landmarks() {
    if (!landmarks_) landmarks_ = std::make_unique<FaceLandmarkCheck>();
    return *landmarks_;
}

void DetectorModels::build_all() {
    try {
        network();
        landmarks();
        // The copy is made at once if the process's detector is built, and
        // otherwise at first use, so that no thread waits here for its build.
        if (hog_detector_built()) verifier();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The first use builds it again and fails with the reason.
    }
}

}  // namespace tavro::worker
