// The HOG check's margin, which the confirmation rules are tuned on, against
// the check itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "opened_image.h"
#include "test_images.h"
#include "worker/decode/image_formats.h"
#include "worker/faces/detector_models.h"
#include "worker/faces/hog_threshold.h"
#include "worker/faces/retinaface_network.h"

namespace {

using namespace tavro::worker;

// On RetinaFace's candidates on the sample photos (faces HOG takes and
// refuses, the cat's), the check confirms at a threshold exactly when the
// margin reaches it.
TEST(HogFaceVerifier, MarginReachesTheThresholdExactlyWhenTheCheckConfirms) {
    tavro::test::start_decoders();
    DetectorModels models;
    RetinaFaceNetwork network;
    int confirmed = 0, refused = 0;
    for (const char* name : {"astronaut.png", "camera.png", "chelsea.png"}) {
        const tavro::test::OpenedImage file(tavro::test::sample(name));
        const DecodedImage decoded = decode_working_image_of_any_format(file.descriptor(), 1500);
        ASSERT_TRUE(decoded.rgb) << decoded.error;
        for (const FaceCandidate& candidate : network.detect(*decoded.rgb, 0.05)) {
            const double margin = models.verifier().margin(*decoded.rgb, candidate);
            const double side = std::max(candidate.box.width, candidate.box.height);
            for (const double leniency : {0.0, kSupportedFaceLeniency}) {
                const bool confirms = models.verifier().confirms(*decoded.rgb, candidate, leniency);
                EXPECT_EQ(confirms, margin >= hog_threshold_adjust(side, candidate.score) - leniency)
                    << name << ": " << candidate.box << " margin " << margin;
                (confirms ? confirmed : refused)++;
            }
        }
    }
    EXPECT_GT(confirmed, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
