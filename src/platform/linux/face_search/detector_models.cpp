/*
 * Detectors are created on demand and then kept, so building everything up front just means
 * calling each accessor once.
 */
#include "platform/linux/face_search/detector_models.h"

namespace tavro::platform::linux_backend {

BlazeFaceNetwork& DetectorModels::network(std::size_t tier) {
    // at() throws for a tier out of range, before kNetworkInputs is indexed with it.
    auto& network = networks_.at(tier);
    if (!network) network = std::make_unique<BlazeFaceNetwork>(kNetworkInputs[tier]);
    return *network;
}

HogFaceVerifier& DetectorModels::verifier() {
    if (!verifier_) verifier_ = std::make_unique<HogFaceVerifier>();
    return *verifier_;
}

void DetectorModels::build_all() {
    for (std::size_t tier = 0; tier < networks_.size(); ++tier) network(tier);
    verifier();
}

}  // namespace tavro::platform::linux_backend
