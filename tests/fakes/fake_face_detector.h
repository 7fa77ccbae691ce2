// Scriptable face detector: the detection that the next call returns.
#pragma once

#include "platform/face_detector.h"

namespace tavro::fake {

extern platform::FaceDetection face_detector_script;

void reset_face_detector();

}  // namespace tavro::fake
